#include "platform/registry.h"

#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/text_util.h"

namespace lumat::platform {

namespace {

constexpr size_t kMaxHiveBytes = 16u << 20;
constexpr wchar_t kHeader[] = L"REGEDIT4";

struct Value {
    std::wstring name;
    RegValue data;
};

struct Key {
    std::wstring path;
    std::vector<Value> values;
};

using HiveData = std::vector<Key>;

// Serialises this process's threads; FileLock serialises processes.
std::mutex& HiveMutex() {
    static std::mutex mutex;
    return mutex;
}

// Reads a quoted text starting at text[pos] == '"'. Understands \\, \", \n and \r.
bool ParseQuoted(std::wstring_view text, size_t& pos, std::wstring& out) {
    if (pos >= text.size() || text[pos] != L'"')
        return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        wchar_t c = text[pos];
        if (c == L'"') {
            ++pos;
            return true;
        }
        if (c == L'\\' && pos + 1 < text.size()) {
            wchar_t next = text[++pos];
            out.push_back(next == L'n' ? L'\n' : next == L'r' ? L'\r' : next);
        } else {
            out.push_back(c);
        }
    }
    return false;
}

std::wstring Quote(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        switch (c) {
            case L'\\':
                out += L"\\\\";
                break;
            case L'"':
                out += L"\\\"";
                break;
            case L'\n':
                out += L"\\n";
                break;
            case L'\r':
                out += L"\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    out += L'"';
    return out;
}

bool ParseDword(std::wstring_view text, uint32_t& out) {
    constexpr std::wstring_view prefix = L"dword:";
    if (text.size() != prefix.size() + 8 || text.substr(0, prefix.size()) != prefix)
        return false;
    uint32_t value = 0;
    for (wchar_t c : text.substr(prefix.size())) {
        uint32_t digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            return false;
        value = value * 16 + digit;
    }
    out = value;
    return true;
}

// A value line: "Name"="text" or "Name"=dword:XXXXXXXX.
bool ParseValueLine(std::wstring_view line, Value& out) {
    size_t pos = 0;
    if (!ParseQuoted(line, pos, out.name))
        return false;
    if (pos >= line.size() || line[pos] != L'=')
        return false;
    ++pos;
    std::wstring_view rest = TrimBlanks(line.substr(pos));
    if (!rest.empty() && rest[0] == L'"') {
        std::wstring text;
        size_t p = 0;
        if (!ParseQuoted(rest, p, text) || p != rest.size())
            return false;
        out.data = std::move(text);
        return true;
    }
    uint32_t number = 0;
    if (!ParseDword(rest, number))
        return false;
    out.data = number;
    return true;
}

Key* FindKey(HiveData& hive, std::wstring_view path) {
    for (Key& key : hive)
        if (EqualsNoCase(key.path, path))
            return &key;
    return nullptr;
}

Value* FindValue(Key& key, std::wstring_view name) {
    for (Value& value : key.values)
        if (EqualsNoCase(value.name, name))
            return &value;
    return nullptr;
}

// Lines that cannot be read are skipped, so a damaged file still gives every value that
// survived, and the next write keeps them.
HiveData ParseHive(const std::string& bytes) {
    HiveData hive;
    std::wstring text = Utf8ToWide(bytes);
    Key* current = nullptr;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring_view line = TrimBlanks(std::wstring_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line == kHeader || line[0] == L';')
            continue;
        if (line.front() == L'[' && line.back() == L']' && line.size() >= 2) {
            std::wstring path(line.substr(1, line.size() - 2));
            current = FindKey(hive, path);
            if (!current) {
                hive.push_back(Key{path, {}});
                current = &hive.back();
            }
            continue;
        }
        Value value;
        if (current && ParseValueLine(line, value)) {
            if (!FindValue(*current, value.name))
                current->values.push_back(std::move(value));
        }
    }
    return hive;
}

std::string SerializeHive(const HiveData& hive) {
    std::wstring text = kHeader;
    text += L"\n";
    for (const Key& key : hive) {
        if (key.values.empty())
            continue;
        text += L"\n[" + key.path + L"]\n";
        for (const Value& value : key.values) {
            text += Quote(value.name) + L"=";
            if (const auto* s = std::get_if<std::wstring>(&value.data)) {
                text += Quote(*s);
            } else {
                wchar_t hex[16];
                std::swprintf(hex, 16, L"dword:%08x", std::get<uint32_t>(value.data));
                text += hex;
            }
            text += L"\n";
        }
    }
    return WideToUtf8(text);
}

HiveData LoadHive(Hive hive) {
    std::string bytes;
    if (!ReadWholeFile(HivePath(hive), bytes, kMaxHiveBytes))
        return {};
    return ParseHive(bytes);
}

template <typename Change>
bool ModifyHive(Hive hive, Change change) {
    std::filesystem::path path = HivePath(hive);
    if (path.empty())
        return false;
    std::lock_guard<std::mutex> guard(HiveMutex());
    FileLock lock(path);
    HiveData data = LoadHive(hive);
    if (!change(data))
        return false;
    return WriteFileAtomically(path, SerializeHive(data), hive == Hive::CurrentUser);
}

bool SetValue(Hive hive, const std::wstring& key, const std::wstring& name, RegValue data) {
    return ModifyHive(hive, [&](HiveData& hiveData) {
        Key* k = FindKey(hiveData, key);
        if (!k) {
            hiveData.push_back(Key{key, {}});
            k = &hiveData.back();
        }
        if (Value* v = FindValue(*k, name))
            v->data = std::move(data);
        else
            k->values.push_back(Value{name, std::move(data)});
        return true;
    });
}

}  // namespace

std::filesystem::path HivePath(Hive hive) {
    if (hive == Hive::LocalMachine) {
        if (const char* file = std::getenv("LUMAT_MACHINE_HIVE"); file && *file)
            return file;
        return "/etc/lumat/machine.reg";
    }
    return UserConfigHome() / "lumat" / "user.reg";
}

std::optional<RegValue> RegGetValue(Hive hive, const std::wstring& key, const std::wstring& name) {
    std::lock_guard<std::mutex> guard(HiveMutex());
    HiveData data = LoadHive(hive);
    Key* k = FindKey(data, key);
    if (!k)
        return std::nullopt;
    Value* v = FindValue(*k, name);
    if (!v)
        return std::nullopt;
    return v->data;
}

bool RegGetString(Hive hive, const std::wstring& key, const std::wstring& name, std::wstring& out) {
    auto value = RegGetValue(hive, key, name);
    if (!value || !std::holds_alternative<std::wstring>(*value))
        return false;
    out = std::get<std::wstring>(*value);
    return true;
}

bool RegGetDword(Hive hive, const std::wstring& key, const std::wstring& name, uint32_t& out) {
    auto value = RegGetValue(hive, key, name);
    if (!value || !std::holds_alternative<uint32_t>(*value))
        return false;
    out = std::get<uint32_t>(*value);
    return true;
}

bool RegSetString(Hive hive, const std::wstring& key, const std::wstring& name,
                  const std::wstring& value) {
    return SetValue(hive, key, name, value);
}

bool RegSetDword(Hive hive, const std::wstring& key, const std::wstring& name, uint32_t value) {
    return SetValue(hive, key, name, value);
}

bool RegDeleteValue(Hive hive, const std::wstring& key, const std::wstring& name) {
    return ModifyHive(hive, [&](HiveData& data) {
        Key* k = FindKey(data, key);
        if (!k)
            return false;
        for (auto it = k->values.begin(); it != k->values.end(); ++it) {
            if (EqualsNoCase(it->name, name)) {
                k->values.erase(it);
                return true;
            }
        }
        return false;
    });
}

bool RegValueExists(Hive hive, const std::wstring& key, const std::wstring& name) {
    return RegGetValue(hive, key, name).has_value();
}

}  // namespace lumat::platform
