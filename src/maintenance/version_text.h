#pragma once

// The version files of the update and toolbox servers: a text that starts with "version="
// and names the server's version, compared with the installed version as text.

#include <optional>
#include <string>
#include <string_view>

namespace lumat::maintenance {

// The prefix a version file must start with, matched with case.
inline constexpr wchar_t kVersionPrefix[] = L"version=";
// An optional later line of the update server's version file: the SHA-256 digest of the
// installer it serves, in hexadecimal.
inline constexpr wchar_t kSha256Prefix[] = L"sha256=";

struct VersionFile {
    // The announced version, without trailing carriage returns or blanks.
    std::wstring version;
    // The digest text of the "sha256=" line as given (trailing carriage returns and blanks
    // removed); empty when the file has no such line.
    std::string sha256;
    bool hasSha256 = false;
};

// Reads a version file. Tabs are dropped; every line after the first that starts with
// "sha256=" gives the installer's digest and is no part of the version; the other lines are
// joined without their line feeds, as servers that know nothing of the digest line have
// always been read. Nothing when the result does not start with kVersionPrefix.
std::optional<VersionFile> ParseVersionFile(std::wstring_view text);

// The text without trailing carriage returns, line feeds, tabs and blanks. A server that
// ends its version line with CR LF announces the same version as one that does not.
std::wstring TrimVersion(std::wstring_view text);

// Whether the server's version is newer than the installed one: both trimmed, then compared
// one UTF-16 code unit at a time; at the first difference the server's is newer when its
// unit is the greater, and where one text has ended the other is the greater. Equal texts
// are not newer. The comparison is textual: 2.0.10 is not newer than 2.0.9, and any
// non-empty version is newer than an empty installed one.
bool IsNewer(std::wstring_view server, std::wstring_view installed);

}  // namespace lumat::maintenance
