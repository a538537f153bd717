#pragma once

#include <filesystem>
#include <string>

namespace lumat::test {

// Gives a test a private world: a fresh temporary folder with XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR (mode 0700), LUMAT_MACHINE_HIVE and
// LUMAT_SERVERS pointing inside it, restored
// on destruction. Nothing a test does then reaches the real home folder or /etc.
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

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace lumat::test
