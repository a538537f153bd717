#include "app/app_paths.h"

#include <sys/stat.h>

#include "app/settings.h"
#include "platform/folders.h"

namespace lumat::app {

std::filesystem::path DataFolder() {
    return platform::UserDataHome() / "lumat";
}

AppPaths AppPaths::Build() {
    AppPaths paths;
    paths.executableDir = platform::ExecutableDir();
    paths.dataDir = DataFolder();
    std::error_code ec;
    if (!std::filesystem::exists(paths.dataDir, ec)) {
        std::filesystem::create_directories(paths.dataDir, ec);
        // The data folder holds the login's cookies and the crash dumps: the user's only.
        ::chmod(paths.dataDir.c_str(), 0700);
    }
    paths.desktopDir = platform::DesktopDir();
    paths.preVista = false;
    LoginStore::Instance().Load();
    // Paths stay UTF-8 on disk; they never pass through the ANSI code page, so any file
    // name works.
    paths.headPicture = paths.dataDir / "pic_head.jpg";
    paths.errorLog = paths.dataDir / "err.log";
    return paths;
}

const AppPaths& AppPaths::Get() {
    static const AppPaths paths = Build();
    return paths;
}

}  // namespace lumat::app
