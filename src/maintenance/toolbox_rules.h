#pragma once

// The toolbox's rules that need no window: the name=value texts of its package, the
// channel, where its package and installers may come from, and whether a package may be
// used at all. The pop-up (toolbox.h) and the tests share them.

#include <optional>
#include <string>
#include <string_view>

namespace lumat::maintenance {

// The package in the data folder, its working name while it downloads, and the layout it
// holds.
inline constexpr char kToolboxPackageName[] = "toolbox.dat";
inline constexpr char kToolboxPackageTmpName[] = "toolbox.dat.tmp";
inline constexpr wchar_t kToolboxLayout[] = L"skin.xml";
// The channel asked for when the OEM configuration names none.
inline constexpr wchar_t kDefaultToolboxChannel[] = L"lumat";

// The value of a name in a caption table or a row's property text: pairs name=value
// separated by ";", empty segments skipped, the name matched without regard to ASCII case,
// the first match winning; empty when the name is missing.
std::wstring ToolProperty(std::wstring_view text, std::wstring_view name);

// The channel of the toolbox's requests: the OEM Toolbox value, or "lumat" when it is empty.
std::wstring ToolboxChannel(const std::wstring& oemToolbox);

// The toolbox server's resources for a channel, below the server's base URL.
std::wstring ToolboxVersionUrl(const std::wstring& base, const std::wstring& channel);
std::wstring ToolboxPackageUrl(const std::wstring& base, const std::wstring& channel);

// The installer URL of a row: base + "/download/" + installer. Nothing when the name is not
// a plain file name (empty, ".", "..", or holding a separator, a scheme, a query or a
// fragment), or when the URL it gives would not be on the toolbox server: a package names
// what to fetch, never where from, and the name also becomes a file in the data folder.
std::optional<std::wstring> ToolInstallerUrl(const std::wstring& base,
                                             const std::wstring& installer);

// Whether an archive entry's name stays inside the folder it is unpacked into: not
// absolute ("/x", "\x", "C:x"), and no ".." step among its parts.
bool IsContainedEntryName(std::string_view name);

// Why a package cannot be used, or nothing when it can: it must open as a ZIP archive with
// the toolbox password, hold the layout, and every entry name must stay in its folder.
std::optional<std::string> ToolboxPackageFault(const std::string& bytes);

}  // namespace lumat::maintenance
