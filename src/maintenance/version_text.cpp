/*
 * Reads the server's version text and compares versions. ParseVersionFile splits the text at line
 * feeds, drops tabs, takes the first digest line found after the first line and joins every other
 * piece. It then checks the version prefix on the joined text and trims the rest with TrimVersion.
 * IsNewer trims both sides and compares them as UTF-16 code units through ToUtf16.
 */
#include "maintenance/version_text.h"

#include "platform/codepage.h"

namespace lumat::maintenance {

namespace {

bool IsTrailingSpace(wchar_t c) {
    return c == L'\r' || c == L'\n' || c == L'\t' || c == L' ';
}

// The UTF-16 code units of a wide text, so that characters beyond the Basic Multilingual
// Plane compare as their surrogates do, as a UTF-16 comparison orders them.
std::u16string ToUtf16(std::wstring_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        const auto point = static_cast<char32_t>(c);
        // Only a 32-bit wchar_t can hold a value above 0xFFFF; a 16-bit one is copied unit by
        // unit. Example: U+1F600 gives offset 0xF600, then 0xD83D and 0xDE00.
        if (point > 0xFFFF && point <= 0x10FFFF) {
            const char32_t offset = point - 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(point));
        }
    }
    return units;
}

}  // namespace

std::wstring TrimVersion(std::wstring_view text) {
    size_t end = text.size();
    while (end > 0 && IsTrailingSpace(text[end - 1])) --end;
    return std::wstring(text.substr(0, end));
}

std::optional<VersionFile> ParseVersionFile(std::wstring_view text) {
    VersionFile file;
    std::wstring joined;
    size_t start = 0;
    // The condition runs the body once for an empty text, and once more after a final line feed
    // with an empty piece. So "version=1\n" yields the pieces "version=1" and "".
    for (size_t line = 0; start <= text.size(); ++line) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos)
            end = text.size();
        std::wstring_view piece = text.substr(start, end - start);
        std::wstring kept;
        for (wchar_t c : piece)
            if (c != L'\t')
                kept.push_back(c);
        const size_t prefixLength = std::char_traits<wchar_t>::length(kSha256Prefix);
        // A first line that starts with "sha256=" is joined, not taken as a digest, and then fails
        // the version prefix check.
        if (line > 0 && kept.compare(0, prefixLength, kSha256Prefix) == 0) {
            // Only the first digest line counts; later ones are dropped, not joined.
            if (!file.hasSha256) {
                file.hasSha256 = true;
                file.sha256 = platform::WideToUtf8(TrimVersion(kept.substr(prefixLength)));
            }
        } else {
            joined += kept;
        }
        start = end + 1;
    }
    const size_t prefixLength = std::char_traits<wchar_t>::length(kVersionPrefix);
    // The prefix is checked on the joined text, so carriage returns stay inside it until trimming.
    // Example: "version=1.2\r\n" joins to "version=1.2\r" and becomes "1.2".
    if (joined.compare(0, prefixLength, kVersionPrefix) != 0)
        return std::nullopt;
    file.version = TrimVersion(std::wstring_view(joined).substr(prefixLength));
    return file;
}

bool IsNewer(std::wstring_view server, std::wstring_view installed) {
    return ToUtf16(TrimVersion(server)) > ToUtf16(TrimVersion(installed));
}

}  // namespace lumat::maintenance
