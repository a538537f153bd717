#pragma once

#include <filesystem>

namespace lumat::platform {

// The folder of the running executable (/proc/self/exe), where oem.ini, servers.ini,
// language/, node.so and 360LY.so live.
std::filesystem::path ExecutableDir();

// $XDG_CONFIG_HOME or ~/.config, read afresh on each call so tests can redirect it.
std::filesystem::path UserConfigHome();
// $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path UserDataHome();
// The desktop folder of the XDG user dirs; empty when the desktop has none.
std::filesystem::path DesktopDir();

}  // namespace lumat::platform
