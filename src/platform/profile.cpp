/*
 * Reads and rewrites INI files as a list of lines, so comments, blank lines and unknown lines come
 * back unchanged after a write. Each read loads the whole file afresh under a process-wide mutex;
 * each write goes through ModifyProfile, which adds a FileLock, loads the file, lets a lambda edit
 * the lines and saves only when the lambda reports a change. Lookups scan the lines, and the first
 * match wins.
 */
#include "platform/profile.h"

#include <cwctype>
#include <mutex>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/text_util.h"

namespace lumat::platform {

namespace {

constexpr size_t kMaxProfileBytes = 16u << 20;

// The file as lines, kept whole so that comments and unknown lines survive a write.
struct Profile {
    std::vector<std::wstring> lines;
};

std::mutex& ProfileMutex() {
    static std::mutex mutex;
    return mutex;
}

Profile LoadProfile(const std::filesystem::path& file) {
    Profile profile;
    std::string bytes;
    // When the file cannot be read the profile stays empty, so reads find nothing and a write
    // starts from no lines.
    if (!ReadWholeFile(file, bytes, kMaxProfileBytes))
        return profile;
    // A UTF-8 byte order mark is not part of the first line.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        bytes.erase(0, 3);
    std::wstring text = Utf8ToWide(bytes);
    size_t start = 0;
    // Text ending in a newline gives no empty last line: a, newline, b, newline yields two lines.
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        profile.lines.push_back(std::move(line));
        start = end + 1;
    }
    return profile;
}

bool SaveProfile(const std::filesystem::path& file, const Profile& profile) {
    std::wstring text;
    // Every line, the last included, ends in a single LF, so CRLF files are written back with LF
    // and a byte order mark is not restored.
    for (const std::wstring& line : profile.lines) text += line + L"\n";
    return WriteFileAtomically(file, WideToUtf8(text));
}

// The section name of a "[name]" line, or false when the line is not a section header.
bool SectionHeader(std::wstring_view line, std::wstring_view& name) {
    line = TrimBlanks(line);
    if (line.empty() || line.front() != L'[')
        return false;
    size_t close = line.find(L']');
    // Without a closing bracket the rest of the line is the name; anything after the bracket is
    // ignored, so "[Net] ;x" names Net.
    name = TrimBlanks(
        line.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1));
    return true;
}

// The key and value of a "key=value" line; comments and lines without "=" have none.
bool KeyLine(std::wstring_view line, std::wstring_view& key, std::wstring_view& value) {
    line = TrimBlanks(line);
    if (line.empty() || line.front() == L';')
        return false;
    size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos)
        return false;
    key = TrimBlanks(line.substr(0, eq));
    value = TrimBlanks(line.substr(eq + 1));
    return true;
}

struct SectionRange {
    size_t header;  // index of the "[name]" line
    size_t end;     // one past the section's last line
};

std::optional<SectionRange> FindSection(const Profile& profile, std::wstring_view section) {
    for (size_t i = 0; i < profile.lines.size(); ++i) {
        std::wstring_view name;
        if (!SectionHeader(profile.lines[i], name) || !EqualsNoCase(name, section))
            continue;
        // A section runs to the next header line of any name or to the file's end, its trailing
        // blank lines included.
        size_t end = i + 1;
        std::wstring_view ignored;
        while (end < profile.lines.size() && !SectionHeader(profile.lines[end], ignored)) ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> FindKey(const Profile& profile, const SectionRange& range,
                              std::wstring_view key) {
    for (size_t i = range.header + 1; i < range.end; ++i) {
        std::wstring_view k, v;
        if (KeyLine(profile.lines[i], k, v) && EqualsNoCase(k, key))
            return i;
    }
    return std::nullopt;
}

std::wstring Unquote(std::wstring_view value) {
    // Quotes are removed only as a matching pair around the whole value, so a value opening with a
    // single quote and closing with a double one keeps both.
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::wstring(value);
}

template <typename Change>
bool ModifyProfile(const std::filesystem::path& file, Change change) {
    std::lock_guard<std::mutex> guard(ProfileMutex());
    FileLock lock(file);
    Profile profile = LoadProfile(file);
    // A change that finds nothing to do still counts as success, and the file is not rewritten.
    if (!change(profile))
        return true;
    return SaveProfile(file, profile);
}

}  // namespace

std::optional<std::wstring> ProfileGet(const std::filesystem::path& file,
                                       const std::wstring& section, const std::wstring& key) {
    Profile profile;
    {
        // Reads take only the in-process mutex, not the FileLock, and release it before searching
        // their copy.
        std::lock_guard<std::mutex> guard(ProfileMutex());
        profile = LoadProfile(file);
    }
    auto range = FindSection(profile, section);
    if (!range)
        return std::nullopt;
    auto line = FindKey(profile, *range, key);
    if (!line)
        return std::nullopt;
    std::wstring_view k, v;
    KeyLine(profile.lines[*line], k, v);
    return Unquote(v);
}

std::wstring ProfileGetString(const std::filesystem::path& file, const std::wstring& section,
                              const std::wstring& key, const std::wstring& fallback, size_t size) {
    std::wstring value = ProfileGet(file, section, key).value_or(fallback);
    // As with the Windows call, size counts the terminator: 0 gives an empty string and 260 keeps
    // at most 259 characters.
    if (size == 0)
        return {};
    if (value.size() > size - 1)
        value.resize(size - 1);
    return value;
}

int ProfileGetInt(const std::filesystem::path& file, const std::wstring& section,
                  const std::wstring& key, int fallback) {
    auto value = ProfileGet(file, section, key);
    if (!value)
        return fallback;
    std::wstring_view text = TrimBlanks(*value);
    bool negative = false;
    size_t i = 0;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        negative = text[i++] == L'-';
    long long number = 0;
    for (; i < text.size() && std::iswdigit(text[i]); ++i) {
        number = number * 10 + (text[i] - L'0');
        // Clamping keeps the number from overflowing: 4294967295 or more becomes 0xFFFFFFFF, which
        // the cast turns into -1; -5 becomes 4294967291 unsigned, then -5 again.
        if (number > 0xFFFFFFFFLL)
            number = 0xFFFFFFFFLL;
    }
    // Like the system call, the value wraps to 32 bits.
    return static_cast<int>(static_cast<uint32_t>(negative ? -number : number));
}

bool ProfileWriteString(const std::filesystem::path& file, const std::wstring& section,
                        const std::wstring& key, const std::optional<std::wstring>& value) {
    return ModifyProfile(file, [&](Profile& profile) {
        auto range = FindSection(profile, section);
        if (!value) {
            if (!range)
                return false;
            auto line = FindKey(profile, *range, key);
            if (!line)
                return false;
            // Only the first matching line is removed; a duplicate of the key further down then
            // becomes the one reads find.
            profile.lines.erase(profile.lines.begin() + static_cast<long>(*line));
            return true;
        }
        std::wstring newLine = key + L"=" + *value;
        if (!range) {
            // A missing section goes at the end of the file, after one blank separator line unless
            // the file is empty or already ends blank.
            if (!profile.lines.empty() && !TrimBlanks(profile.lines.back()).empty())
                profile.lines.emplace_back();
            profile.lines.push_back(L"[" + section + L"]");
            profile.lines.push_back(newLine);
            return true;
        }
        if (auto line = FindKey(profile, *range, key)) {
            // The key keeps the spelling it already has in the file.
            std::wstring_view existingKey, ignored;
            KeyLine(profile.lines[*line], existingKey, ignored);
            profile.lines[*line] = std::wstring(existingKey) + L"=" + *value;
            return true;
        }
        // Append after the section's last non-blank line, keeping the blank separator.
        size_t at = range->end;
        while (at > range->header + 1 && TrimBlanks(profile.lines[at - 1]).empty()) --at;
        // at has stepped back over the section's trailing blank lines, so with keys followed by
        // two blanks the new key follows the last key and the blanks still part it from the next
        // section.
        profile.lines.insert(profile.lines.begin() + static_cast<long>(at), newLine);
        return true;
    });
}

bool ProfileDeleteSection(const std::filesystem::path& file, const std::wstring& section) {
    return ModifyProfile(file, [&](Profile& profile) {
        auto range = FindSection(profile, section);
        if (!range)
            return false;
        // The erased range runs from the header up to the next header, so the section's trailing
        // blank lines go with it.
        profile.lines.erase(profile.lines.begin() + static_cast<long>(range->header),
                            profile.lines.begin() + static_cast<long>(range->end));
        return true;
    });
}

}  // namespace lumat::platform
