#include "platform/shell.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace lumat::platform {

namespace {

std::string ToUri(const std::string& target) {
    // A path on disk becomes a file:// URI; anything with a scheme is passed on as it is.
    if (!target.empty() && target[0] == '/') {
        GFile* file = g_file_new_for_path(target.c_str());
        char* uri = g_file_get_uri(file);
        std::string result = uri ? uri : target;
        g_free(uri);
        g_object_unref(file);
        return result;
    }
    return target;
}

}  // namespace

bool OpenWithDefaultHandler(const std::string& uriOrPath, std::string* error) {
    if (uriOrPath.empty()) {
        if (error != nullptr)
            *error = "nothing to open";
        return false;
    }
    GError* failure = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(ToUri(uriOrPath).c_str(), nullptr, &failure);
    if (error != nullptr)
        *error = failure != nullptr ? failure->message : (ok ? "" : "no handler");
    if (failure != nullptr)
        g_error_free(failure);
    return ok;
}

bool OpenWithXdgOpen(const std::string& uriOrPath, XdgOpenExit onExit) {
    if (uriOrPath.empty())
        return false;
    const char* argv[] = {"xdg-open", uriOrPath.c_str(), nullptr};
    pid_t pid = 0;
    int rc =
        posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (rc != 0)
        return false;
    // xdg-open hands the target to a handler and returns at once; reap it off the caller's
    // path so it never lingers as a zombie.
    auto* listener = new XdgOpenExit(std::move(onExit));
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid child, gint waitStatus, gpointer data) {
            g_spawn_close_pid(child);
            auto* report = static_cast<XdgOpenExit*>(data);
            if (*report) {
                int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
                // No exception may cross back into GLib.
                try {
                    (*report)(status);
                } catch (...) {
                }
            }
        },
        listener, [](gpointer data) { delete static_cast<XdgOpenExit*>(data); });
    return true;
}

std::string GuessMimeType(const void* data, size_t size) {
    if (data == nullptr || size == 0)
        return {};
    gboolean uncertain = FALSE;
    gchar* contentType =
        g_content_type_guess(nullptr, static_cast<const guchar*>(data), size, &uncertain);
    std::string mime;
    if (contentType != nullptr) {
        if (gchar* type = g_content_type_get_mime_type(contentType)) {
            mime = type;
            g_free(type);
        }
        g_free(contentType);
    }
    return mime;
}

}  // namespace lumat::platform
