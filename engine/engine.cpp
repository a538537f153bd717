// Engine-wide state: the one web context every view shares, the cookie store, the cache
// model, and the bookkeeping that maps handles to live views.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "engine/engine_internal.h"

namespace wke_engine {

namespace {

// Where WebKit keeps its own data (local storage, caches). XDG locations are read afresh,
// not through GLib's cached copies, so that a test that points them elsewhere is obeyed.
std::string XdgDir(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : g_get_home_dir()) + "/" + fallbackUnderHome;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    std::string url = request ? webkit_uri_request_get_uri(request) : "";
    View* view = FromWebKit(webkit_download_get_web_view(download));
    // The engine never writes a download anywhere itself; the host decides what to do
    // with the address.
    webkit_download_cancel(download);
    if (!view || !view->onDownload.fn)
        return;
    CallbackGuard guard(view);
    CallHost("download", [&] { view->onDownload.fn(view, view->onDownload.param, url.c_str()); });
}

gboolean TearDownLater(gpointer data) {
    TearDown(static_cast<View*>(data));
    return G_SOURCE_REMOVE;
}

}  // namespace

Engine& GetEngine() {
    static Engine engine;
    return engine;
}

View* Live(wkeWebView handle) {
    if (!handle)
        return nullptr;
    auto& views = GetEngine().views;
    auto it = std::find(views.begin(), views.end(), handle);
    if (it == views.end() || (*it)->destroyPending)
        return nullptr;
    return *it;
}

View* FromWebKit(WebKitWebView* web) {
    if (!web)
        return nullptr;
    return Live(static_cast<View*>(g_object_get_data(G_OBJECT(web), "wke-view")));
}

CallbackGuard::CallbackGuard(View* view) : view_(view) {
    ++view_->busy;
}

CallbackGuard::~CallbackGuard() {
    if (--view_->busy == 0 && view_->destroyPending && !view_->teardownScheduled) {
        view_->teardownScheduled = true;
        // The guard usually ends inside a WebKit signal of this very view; destroying the
        // widget there would pull it out from under the emission, so the teardown runs
        // from the main loop instead.
        g_idle_add(TearDownLater, view_);
    }
}

void TearDown(View* view) {
    Engine& engine = GetEngine();
    auto& views = engine.views;
    views.erase(std::remove(views.begin(), views.end(), view), views.end());
    ForgetNavigations(view);
    for (View* other : views)
        if (other->createdForOpener == view)
            other->createdForOpener = nullptr;
    if (engine.opener == view)
        engine.opener = nullptr;
    if (view->web) {
        g_signal_handlers_disconnect_by_data(view->web, view);
        g_object_set_data(G_OBJECT(view->web), "wke-view", nullptr);
        ReleaseScripts(view);
        if (view->widgetAlive)
            gtk_widget_destroy(GTK_WIDGET(view->web));
        g_object_unref(view->web);
        view->web = nullptr;
    }
    delete view;
    UpdateCacheModel();
}

// WebKit caches per process, not per view: the memory cache is on while any view wants
// it. The document-viewer model turns the memory cache off.
void UpdateCacheModel() {
    Engine& engine = GetEngine();
    if (!engine.context)
        return;
    bool wanted = std::any_of(engine.views.begin(), engine.views.end(),
                              [](View* v) { return v->memoryCache && !v->destroyPending; });
    WebKitCacheModel model =
        wanted ? WEBKIT_CACHE_MODEL_WEB_BROWSER : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
    if (webkit_web_context_get_cache_model(engine.context) != model)
        webkit_web_context_set_cache_model(engine.context, model);
}

namespace {

// Points the shared cookie store at a SQLite file. The file is created (or narrowed) to
// mode 0600 before WebKit opens it: it holds the user's login, and SQLite gives its
// journal files the database file's mode.
void UseCookieFile(const std::string& file) {
    Engine& engine = GetEngine();
    if (!engine.context || file.empty() || file == engine.cookieFile)
        return;
    gchar* folder = g_path_get_dirname(file.c_str());
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        g_warning("node.so: cannot open the cookie file %s", file.c_str());
        return;
    }
    fchmod(fd, 0600);
    close(fd);
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(engine.context);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
    webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    engine.cookieFile = file;
}

}  // namespace

}  // namespace wke_engine

using namespace wke_engine;

extern "C" {

void wkeInitializeEx(const wkeSettings* settings) {
    Engine& engine = GetEngine();
    if (engine.context)
        return;
    unsigned int flags = settings ? settings->flags : 0;
    engine.separateProcesses = flags & WKE_SETTING_SEPARATE_PROCESSES;
    engine.hardwareAcceleration = flags & WKE_SETTING_HARDWARE_ACCELERATION;
    std::string data = XdgDir("XDG_DATA_HOME", ".local/share") + "/lumat/engine";
    std::string cache = XdgDir("XDG_CACHE_HOME", ".cache") + "/lumat/engine";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    engine.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    g_signal_connect(engine.context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
    UpdateCacheModel();
}

void wkeInitialize(void) {
    wkeInitializeEx(nullptr);
}

bool wkeIsInitialize(void) {
    return GetEngine().context != nullptr;
}

void wkeSetMemoryCacheEnable(wkeWebView webView, bool enable) {
    if (View* view = Live(webView)) {
        view->memoryCache = enable;
        UpdateCacheModel();
    }
}

void wkeSetCookieJarPath(wkeWebView, const wchar_t* path) {
    std::string folder = WideToUtf8(path);
    if (folder.empty())
        return;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    UseCookieFile(folder + "/cookies.sqlite");
}

void wkeSetCookieJarFullPath(wkeWebView, const wchar_t* path) {
    UseCookieFile(WideToUtf8(path));
}

}  // extern "C"
