/*
 * Keeps a small registry in REGEDIT4-style text files, one per hive. HiveText holds keys in file
 * order, each with its values in order, plus folded-name indexes from key path and value name to
 * vector positions; Parse fills it from the file, Serialize writes it back, and Find, Set and
 * Delete work on it in memory. Each read and write loads the whole hive afresh; changes go through
 * ModifyHive, which holds the in-process mutex and a FileLock across load, change and atomic
 * rewrite.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/text_util.h"

namespace lumat::platform {

namespace {

constexpr size_t kMaxHiveBytes = 16u << 20;
// Lines equal to this header are skipped on parse, and it is written as the first line.
constexpr wchar_t kHeader[] = L"REGEDIT4";

// Serialises this process's threads; FileLock serialises processes.
std::mutex& HiveMutex() {
    static std::mutex mutex;
    return mutex;
}

// Reads a quoted text starting at text[pos] == '"'. Understands \\, \", \n and \r.
bool ParseQuoted(std::wstring_view text, size_t& pos, std::wstring& out) {
    // On success pos is left one past the closing quote; text with no closing quote fails.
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
            // Any other escaped character stands for itself, so a backslash before a quote or a
            // backslash yields that character.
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
    // Exactly eight hex digits after a lowercase "dword:" prefix are accepted, in either case:
    // dword:0000002a gives 42, while dword:2a fails.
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
bool ParseValueLine(std::wstring_view line, std::wstring& name, RegValue& data) {
    size_t pos = 0;
    if (!ParseQuoted(line, pos, name))
        return false;
    // The equals sign must follow the name's closing quote directly, with no blank between.
    if (pos >= line.size() || line[pos] != L'=')
        return false;
    ++pos;
    std::wstring_view rest = TrimBlanks(line.substr(pos));
    if (!rest.empty() && rest[0] == L'"') {
        std::wstring text;
        size_t p = 0;
        // The text value must end the line; anything after its closing quote rejects the whole
        // line.
        if (!ParseQuoted(rest, p, text) || p != rest.size())
            return false;
        data = std::move(text);
        return true;
    }
    uint32_t number = 0;
    if (!ParseDword(rest, number))
        return false;
    data = number;
    return true;
}

// The index form of a key path or value name: names match without regard to ASCII case.
std::wstring Folded(std::wstring_view name) {
    std::wstring folded(name);
    // Only A to Z are folded, so non-ASCII letters match only in the same case.
    for (wchar_t& c : folded)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return folded;
}

std::wstring FormatDword(uint32_t value) {
    wchar_t hex[16];
    // "dword:" plus eight digits and the terminator take 15 of the 16 places.
    std::swprintf(hex, 16, L"dword:%08x", value);
    return hex;
}

}  // namespace

HiveText HiveText::Parse(std::string_view bytes) {
    HiveText hive;
    const std::wstring text = Utf8ToWide(bytes);
    Key* current = nullptr;
    size_t start = 0;
    // The loop also runs when start equals the size, so a last line without a newline is still
    // read.
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring_view line = TrimBlanks(std::wstring_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line == kHeader || line[0] == L';')
            continue;
        if (line.front() == L'[' && line.back() == L']' && line.size() >= 2) {
            current = &hive.KeyFor(line.substr(1, line.size() - 2));
            continue;
        }
        Value value;
        // Values before any key header, and lines that parse as neither header nor value, are
        // dropped; like comments, they are gone after the next write.
        if (current && ParseValueLine(line, value.name, value.data)) {
            // The first of two values of one name wins, as it does for the reads.
            if (current->index.try_emplace(Folded(value.name), current->values.size()).second)
                current->values.push_back(std::move(value));
        }
    }
    return hive;
}

std::string HiveText::Serialize() const {
    std::wstring text = kHeader;
    text += L"\n";
    for (const Key& key : keys_) {
        // Keys with no values are left out, so a key whose last value was deleted disappears from
        // the file.
        if (key.values.empty())
            continue;
        text += L"\n[";
        text += key.path;
        text += L"]\n";
        for (const Value& value : key.values) {
            text += Quote(value.name);
            text += L'=';
            if (const auto* s = std::get_if<std::wstring>(&value.data))
                text += Quote(*s);
            else
                text += FormatDword(std::get<uint32_t>(value.data));
            text += L'\n';
        }
    }
    return WideToUtf8(text);
}

const RegValue* HiveText::Find(std::wstring_view key, std::wstring_view name) const {
    auto k = index_.find(Folded(key));
    if (k == index_.end())
        return nullptr;
    const Key& found = keys_[k->second];
    auto v = found.index.find(Folded(name));
    return v == found.index.end() ? nullptr : &found.values[v->second].data;
}

void HiveText::Set(std::wstring_view key, std::wstring_view name, RegValue data) {
    Key& k = KeyFor(key);
    // A new name keeps the spelling it is given; an existing one keeps its old spelling and only
    // its data changes.
    auto [at, added] = k.index.try_emplace(Folded(name), k.values.size());
    if (added)
        k.values.push_back(Value{std::wstring(name), std::move(data)});
    else
        k.values[at->second].data = std::move(data);
}

bool HiveText::Delete(std::wstring_view key, std::wstring_view name) {
    auto k = index_.find(Folded(key));
    if (k == index_.end())
        return false;
    Key& found = keys_[k->second];
    auto v = found.index.find(Folded(name));
    if (v == found.index.end())
        return false;
    const size_t position = v->second;
    found.values.erase(found.values.begin() + static_cast<std::ptrdiff_t>(position));
    found.index.erase(v);
    // Positions after the erased value shift down by one: with a, b, c at 0, 1, 2, deleting b
    // leaves c's index entry at 1.
    for (auto& [folded, index] : found.index)
        if (index > position)
            --index;
    return true;
}

HiveText::Key& HiveText::KeyFor(std::wstring_view path) {
    // A path seen for the first time appends a key with that spelling; later spellings of the same
    // folded path reuse it.
    auto [at, added] = index_.try_emplace(Folded(path), keys_.size());
    if (added)
        keys_.push_back(Key{std::wstring(path), {}, {}});
    return keys_[at->second];
}

namespace {

HiveText LoadHive(Hive hive) {
    std::string bytes;
    // A hive that cannot be read loads as empty, so reads find nothing and a write starts from no
    // keys.
    if (!ReadWholeFile(HivePath(hive), bytes, kMaxHiveBytes))
        return {};
    return HiveText::Parse(bytes);
}

template <typename Change>
bool ModifyHive(Hive hive, Change change) {
    std::filesystem::path path = HivePath(hive);
    if (path.empty())
        return false;
    std::lock_guard<std::mutex> guard(HiveMutex());
    FileLock lock(path);
    HiveText data = LoadHive(hive);
    // A change that reports false leaves the file untouched and makes the call return false, as
    // RegDeleteValue does for a missing value.
    if (!change(data))
        return false;
    return WriteFileAtomically(path, data.Serialize(), hive == Hive::CurrentUser);
}

bool SetValue(Hive hive, const std::wstring& key, const std::wstring& name, RegValue data) {
    return ModifyHive(hive, [&](HiveText& text) {
        text.Set(key, name, std::move(data));
        return true;
    });
}

}  // namespace

std::filesystem::path HivePath(Hive hive) {
    if (hive == Hive::LocalMachine) {
        // A non-empty LUMAT_MACHINE_HIVE variable replaces the machine hive's fixed path.
        if (const char* file = std::getenv("LUMAT_MACHINE_HIVE"); file && *file)
            return file;
        return "/etc/lumat/machine.reg";
    }
    return UserConfigHome() / "lumat" / "user.reg";
}

std::optional<RegValue> RegGetValue(Hive hive, const std::wstring& key, const std::wstring& name) {
    // Reads hold the in-process mutex but no FileLock.
    std::lock_guard<std::mutex> guard(HiveMutex());
    const HiveText data = LoadHive(hive);
    const RegValue* value = data.Find(key, name);
    if (!value)
        return std::nullopt;
    return *value;
}

bool RegGetString(Hive hive, const std::wstring& key, const std::wstring& name, std::wstring& out) {
    auto value = RegGetValue(hive, key, name);
    // A value of the other type counts as missing, and out is left unchanged.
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
    return ModifyHive(hive, [&](HiveText& text) { return text.Delete(key, name); });
}

bool RegValueExists(Hive hive, const std::wstring& key, const std::wstring& name) {
    return RegGetValue(hive, key, name).has_value();
}

}  // namespace lumat::platform
