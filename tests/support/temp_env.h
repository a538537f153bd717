#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace lumat::test {

// Gives a test a private world: a fresh temporary folder with XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR (mode 0700), LUMAT_MACHINE_HIVE and
// LUMAT_SERVERS pointing inside it, restored
// on destruction. Nothing a test does then reaches the real home folder or /etc. The
// servers.ini there names every server role on a closed loopback port (WriteServersIni), so
// a test that does not care about a server never sends a request off the machine.
class TempEnv {
  public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path dataHome() const { return root_ / "data"; }
    std::filesystem::path runtimeDir() const { return root_ / "runtime"; }
    std::filesystem::path machineHive() const { return root_ / "machine.reg"; }
    std::filesystem::path serversIni() const { return root_ / "servers.ini"; }
    std::filesystem::path dataFolder() const { return dataHome() / "lumat"; }

  private:
    std::filesystem::path root_;
    struct Saved;
    Saved* saved_;
};

// A loopback address where nothing listens: whatever asks it fails at once, on this machine.
inline constexpr char kClosedLoopback[] = "127.0.0.1:1";

// Writes a servers.ini that names every server role of the client: the roles given (by their
// key, "Store", "Api", ...) as given, every other one on kClosedLoopback, so that a role a
// test forgets is never the compiled-in host out on the network. A non-empty caFile goes in
// [Tls]. Throws on a key that is no role, as a misspelt one would silently fall back.
void WriteServersIni(const std::filesystem::path& file,
                     const std::map<std::string, std::string>& roles = {},
                     const std::filesystem::path& caFile = {});

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace lumat::test
