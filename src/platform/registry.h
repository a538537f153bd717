#pragma once

// The two registry hives of the client, kept as REGEDIT4-style text files:
//   the user hive    $XDG_CONFIG_HOME/lumat/user.reg (mode 0600)
//   the machine hive /etc/lumat/machine.reg, or the file named by LUMAT_MACHINE_HIVE
// Each call reads or writes one value, as the shell's simple value functions do: no handles
// stay open. Writes are read-modify-write under a lock and replace the file atomically, so
// a crash mid-write leaves either the old or the new file. Key paths and value names match
// without regard to ASCII case. Lines the parser cannot read are skipped; the values it can
// read survive the next write.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace lumat::platform {

enum class Hive { CurrentUser, LocalMachine };

// The key every client value lives under.
inline constexpr wchar_t kLumatKey[] = L"Software\\lumat";

std::filesystem::path HivePath(Hive hive);

using RegValue = std::variant<std::wstring, uint32_t>;

std::optional<RegValue> RegGetValue(Hive hive, const std::wstring& key, const std::wstring& name);

// Typed reads: false (and the caller's default untouched) when the value is missing or of
// the other type.
bool RegGetString(Hive hive, const std::wstring& key, const std::wstring& name, std::wstring& out);
bool RegGetDword(Hive hive, const std::wstring& key, const std::wstring& name, uint32_t& out);

bool RegSetString(Hive hive, const std::wstring& key, const std::wstring& name,
                  const std::wstring& value);
bool RegSetDword(Hive hive, const std::wstring& key, const std::wstring& name, uint32_t value);
bool RegDeleteValue(Hive hive, const std::wstring& key, const std::wstring& name);
bool RegValueExists(Hive hive, const std::wstring& key, const std::wstring& name);

}  // namespace lumat::platform
