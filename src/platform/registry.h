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
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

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

// The text of a hive file, parsed: its keys in file order, each with its values in file
// order, and indexes that find a key or a value without regard to ASCII case. Parsing and
// writing take time in proportion to the file's size, since every call above parses the
// whole file once. A key or value named twice keeps its first occurrence (sections of the
// same key path are joined). The functions above are built on it; tests and the fuzzing
// harness use it directly.
class HiveText {
  public:
    static HiveText Parse(std::string_view bytes);
    // The file's text: a header line, then each key that holds values with its values.
    std::string Serialize() const;

    const RegValue* Find(std::wstring_view key, std::wstring_view name) const;
    // Replaces the value in place, or appends it (and its key, at the end, if need be).
    void Set(std::wstring_view key, std::wstring_view name, RegValue data);
    // False when there was no such value.
    bool Delete(std::wstring_view key, std::wstring_view name);

  private:
    struct Value {
        std::wstring name;
        RegValue data;
    };
    struct Key {
        std::wstring path;
        std::vector<Value> values;
        std::unordered_map<std::wstring, size_t> index;  // folded name -> position in values
    };

    // The key of that path, added at the end when it is new.
    Key& KeyFor(std::wstring_view path);

    std::vector<Key> keys_;
    std::unordered_map<std::wstring, size_t> index_;  // folded path -> position in keys_
};

}  // namespace lumat::platform
