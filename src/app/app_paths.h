#pragma once

#include <filesystem>

namespace lumat::app {

// The folders and fixed files of the installation and of the user's data. Built once per
// process on first use; building it creates the data folder when missing and loads the
// saved login.
struct AppPaths {
    std::filesystem::path executableDir;
    std::filesystem::path dataDir;  // $XDG_DATA_HOME/lumat
    std::filesystem::path desktopDir;
    bool preVista = false;              // never true here
    std::filesystem::path headPicture;  // dataDir / "pic_head.jpg"
    std::filesystem::path errorLog;     // dataDir / "err.log"

    static const AppPaths& Get();
    // Builds a fresh value without touching the process-wide one (tests).
    static AppPaths Build();
};

// The data folder for the current environment, without creating it.
std::filesystem::path DataFolder();

}  // namespace lumat::app
