/*
 * Implements the toolbox rules that need no window: reading name=value property texts, building
 * the channel and server URLs, vetting installer names and archive entry names, and judging a
 * downloaded package. ToolInstallerUrl accepts a row's installer only as a plain file name whose
 * URL keeps the base's origin. ToolboxPackageFault opens the bytes as a password-protected ZIP
 * archive, rejects any entry whose name climbs out of its folder, and requires the layout to be
 * readable.
 */
#include "maintenance/toolbox_rules.h"

#include <cwctype>

#include "platform/codepage.h"
#include "platform/url.h"
#include "skin/skin_resource.h"
#include "uilib/ui_resource.h"

namespace lumat::maintenance {

namespace {

// Lengths are compared first because folding never changes a length here. Only code units below
// 0x80 are lowered, so "Name" equals "NAME" but "É" and "é" stay different.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i] < 0x80 ? static_cast<wchar_t>(std::towlower(a[i])) : a[i];
        wchar_t y = b[i] < 0x80 ? static_cast<wchar_t>(std::towlower(b[i])) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

// The loop runs while start <= size, so the segment after the last ";" (or the whole text when
// there is none) is read. After it, start becomes size + 1 and the loop ends. Example: text
// "url=a;exe=b", name "EXE": "url=a" misses, "exe=b" matches, and the result is "b".
std::wstring ToolProperty(std::wstring_view text, std::wstring_view name) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L';', start);
        if (end == std::wstring_view::npos)
            end = text.size();
        std::wstring_view segment = text.substr(start, end - start);
        if (!segment.empty()) {
            size_t equals = segment.find(L'=');
            // With no "=", substr(0, npos) makes the whole segment the key. A bare "exe" segment
            // therefore matches and returns an empty value, and as the first match it hides any
            // later "exe=...".
            std::wstring_view key = segment.substr(0, equals);
            if (EqualsNoCase(key, name))
                return equals == std::wstring_view::npos ? std::wstring()
                                                         : std::wstring(segment.substr(equals + 1));
        }
        start = end + 1;
    }
    return {};
}

std::wstring ToolboxChannel(const std::wstring& oemToolbox) {
    return oemToolbox.empty() ? std::wstring(kDefaultToolboxChannel) : oemToolbox;
}

std::wstring ToolboxVersionUrl(const std::wstring& base, const std::wstring& channel) {
    return base + L"/" + channel + L"/version.html";
}

std::wstring ToolboxPackageUrl(const std::wstring& base, const std::wstring& channel) {
    return base + L"/" + channel + L"/toolbox.zip";
}

std::optional<std::wstring> ToolInstallerUrl(const std::wstring& base,
                                             const std::wstring& installer) {
    if (installer.empty() || installer == L"." || installer == L"..")
        return std::nullopt;
    for (wchar_t c : installer)
        if (c == L'/' || c == L'\\' || c == L':' || c == L'?' || c == L'#' || c == L'%' || c < 0x20)
            return std::nullopt;
    // Both the new URL and the base are reduced to their origins. An empty origin, or one that
    // differs from the base's, refuses the name.
    std::wstring url = base + L"/download/" + installer;
    const std::string origin = platform::UrlOrigin(platform::WideToUtf8(url));
    if (origin.empty() || origin != platform::UrlOrigin(platform::WideToUtf8(base)))
        return std::nullopt;
    return url;
}

bool IsContainedEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    // A drive letter ("C:...") is absolute on the system the packages are written on.
    if (name.size() >= 2 && name[1] == ':')
        return false;
    // Parts are split at either "/" or "\\". Only a part that is exactly ".." refuses the name:
    // "a/../b" fails, while "a..b" and a trailing "a/" pass.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> ToolboxPackageFault(const std::string& bytes) {
    auto archive =
        DuiLib::CResourceArchive::FromZip(bytes.data(), bytes.size(), skin::kSkinArchivePassword);
    if (!archive)
        return "not a ZIP archive";
    // Every entry name is checked before the layout is read, so an archive with a bad entry is
    // refused even when its skin.xml is fine.
    for (const std::string& name : archive->EntryNames())
        if (!IsContainedEntryName(name))
            return "the entry \"" + name + "\" leaves its folder";
    if (!archive->Read(platform::WideToUtf8(kToolboxLayout)))
        return "no readable skin.xml";
    return std::nullopt;
}

}  // namespace lumat::maintenance
