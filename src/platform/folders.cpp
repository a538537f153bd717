/*
 * Finds the folders the client uses: the executable's own folder through /proc/self/exe, and the
 * XDG config, data and desktop folders, each falling back to a place under the home folder when
 * its setting is missing or unusable.
 */
#include "platform/folders.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

namespace lumat::platform {

namespace {

std::filesystem::path HomeDir() {
    // An empty HOME counts as unset, so the lookup falls through to GLib's home directory.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    return g_get_home_dir();
}

std::filesystem::path FromEnvOr(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    // XDG says a relative value is invalid and must be ignored.
    if (value && *value == '/')
        return value;
    return fallback;
}

}  // namespace

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failed read gives an empty path.
    if (ec)
        return {};
    return exe.parent_path();
}

std::filesystem::path UserConfigHome() {
    return FromEnvOr("XDG_CONFIG_HOME", HomeDir() / ".config");
}

std::filesystem::path UserDataHome() {
    return FromEnvOr("XDG_DATA_HOME", HomeDir() / ".local" / "share");
}

std::filesystem::path DesktopDir() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (dir && *dir)
        return dir;
    return HomeDir() / "Desktop";
}

}  // namespace lumat::platform
