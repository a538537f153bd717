#pragma once

// Private-profile (INI) files with the Windows semantics the client's files were written
// for: sections and keys match without regard to ASCII case, the first match wins, blanks
// around keys and values are trimmed, a value wrapped in double quotes loses them, a write
// replaces the first match or appends (creating the section at the end), and writing no
// value deletes the key. Files are UTF-8 text; writes replace the file atomically.

#include <filesystem>
#include <optional>
#include <string>

namespace lumat::platform {

// The value of section/key, or nullopt when the file, section or key is missing.
std::optional<std::wstring> ProfileGet(const std::filesystem::path& file,
                                       const std::wstring& section, const std::wstring& key);

// GetPrivateProfileStringW: the value or the default, cut to size-1 characters.
std::wstring ProfileGetString(const std::filesystem::path& file, const std::wstring& section,
                              const std::wstring& key, const std::wstring& fallback,
                              size_t size = 260);

// GetPrivateProfileIntW: the default when the key is missing; otherwise the value's leading
// decimal integer (optional sign), 0 when it has none.
int ProfileGetInt(const std::filesystem::path& file, const std::wstring& section,
                  const std::wstring& key, int fallback);

// WritePrivateProfileStringW: a value replaces or appends; nullopt deletes the key.
bool ProfileWriteString(const std::filesystem::path& file, const std::wstring& section,
                        const std::wstring& key, const std::optional<std::wstring>& value);

// Deletes a whole section.
bool ProfileDeleteSection(const std::filesystem::path& file, const std::wstring& section);

}  // namespace lumat::platform
