#include "platform/package_installer.h"

#include <gio/gio.h>

#include <memory>

namespace lumat::platform {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr)
            g_object_unref(object);
    }
};

bool LaunchDefaultHandler(const std::filesystem::path& package) {
    std::unique_ptr<GAppInfo, ObjectUnref> handler(
        g_app_info_get_default_for_type(kDebianPackageType, FALSE));
    if (!handler)
        return false;
    std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(package.c_str()));
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    const gboolean started = g_app_info_launch(handler.get(), &files, nullptr, &error);
    g_clear_error(&error);
    return started != FALSE;
}

bool SpawnDetached(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib starts the command through an intermediate
    // child that it reaps at once, so the installer never lingers as a zombie of the
    // client, whether or not a main loop runs.
    const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH,
                                           nullptr, nullptr, nullptr, &error);
    g_clear_error(&error);
    return started != FALSE;
}

}  // namespace

std::vector<std::string> PackageInstallCommand(const std::filesystem::path& package) {
    return {"pkexec", "dpkg", "-i", std::filesystem::absolute(package).string()};
}

bool OpenPackageInstaller(const std::filesystem::path& package) {
    if (package.empty())
        return false;
    if (LaunchDefaultHandler(package))
        return true;
    return SpawnDetached(PackageInstallCommand(package));
}

}  // namespace lumat::platform
