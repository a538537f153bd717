/*
 * Sets up the private test environment and its file helpers. The constructor makes a unique folder
 * with mkdtemp, saves the six variables it will override in kVariables order, points them into the
 * folder, creates the 0700 runtime folder and writes a servers.ini that sends every role to a
 * closed port. The destructor puts each saved value back, or unsets the variable if it was absent,
 * then deletes the folder and ignores errors. WriteServersIni checks the role names, then writes
 * the roles in a fixed order; ReadFile and WriteFile move whole files as raw bytes.
 */
#include "support/temp_env.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace lumat::test {

namespace {
// The destructor restores values by index, so saved_->values must stay in the same order as this
// array.
const char* const kVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME",      "XDG_CACHE_HOME",
                                  "XDG_RUNTIME_DIR", "LUMAT_MACHINE_HIVE", "LUMAT_SERVERS"};
// The [Servers] keys the client reads; a role missing from the file means its public host.
const char* const kServerRoles[] = {"Store",   "Api",      "Stats",  "Update",
                                    "Toolbox", "Feedback", "Service"};
}  // namespace

struct TempEnv::Saved {
    std::vector<std::optional<std::string>> values;
};

TempEnv::TempEnv() : saved_(new Saved) {
    // mkdtemp replaces the six X's in place, which is why the pattern is passed as writable data
    // and only then copied into root_.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumat-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        saved_->values.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    // The runtime folder holds the single-instance lock: clients started by tests that run
    // side by side must not see each other.
    std::filesystem::create_directory(runtimeDir());
    // owner_all makes the folder mode 0700.
    std::filesystem::permissions(runtimeDir(), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtimeDir().c_str(), 1);
    setenv("LUMAT_MACHINE_HIVE", machineHive().c_str(), 1);
    setenv("LUMAT_SERVERS", serversIni().c_str(), 1);
    // With no roles given, every line in the file points at kClosedLoopback.
    WriteServersIni(serversIni());
}

TempEnv::~TempEnv() {
    for (size_t i = 0; i < std::size(kVariables); ++i) {
        if (saved_->values[i])
            setenv(kVariables[i], saved_->values[i]->c_str(), 1);
        else
            unsetenv(kVariables[i]);
    }
    delete saved_;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void WriteServersIni(const std::filesystem::path& file,
                     const std::map<std::string, std::string>& roles,
                     const std::filesystem::path& caFile) {
    // Unknown keys are rejected before any text is built, so a bad call writes no file.
    for (const auto& [key, value] : roles)
        if (std::find(std::begin(kServerRoles), std::end(kServerRoles), key) ==
            std::end(kServerRoles))
            throw std::invalid_argument("servers.ini has no role " + key);
    std::string text = "[Servers]\n";
    for (const char* key : kServerRoles) {
        auto given = roles.find(key);
        text += std::string(key) + "=" + (given != roles.end() ? given->second : kClosedLoopback) +
                "\n";
    }
    if (!caFile.empty())
        text += "[Tls]\nCaFile=" + caFile.string() + "\n";
    WriteFile(file, text);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // Missing parent folders are created first, and trunc replaces any existing content.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace lumat::test
