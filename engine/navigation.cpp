// The order in which the host's navigations reach WebKit.
//
// Views that share a web process must not send their navigations into it side by side.
// Before a page's process may load a site, WebKit's UI side asks the network process to
// grant that process the site's cookies and waits for the answer, but it asks only once per
// process and site: a second navigation to the same site that comes while the first grant
// is still on its way is let through at once. Its page then asks the network process for
// the document before the grant has arrived, and the network process has the whole web
// process killed. WebKitGTK raises no signal for a kill of that kind and does not reload a
// page that is not on screen yet, so every view of that process is left empty. A host runs
// into this at start whenever two views load pages of one server at once: the first view's
// load launches the first web process and the second view, which shares it, asks for its
// page before that process has been granted anything.
//
// So at most one host navigation is on its way at a time. It is on its way from the moment
// it is handed to WebKit until its page has started to load (its grant has then been
// answered) or until it ended without loading. Navigations asked for meanwhile, the next one
// of that same view included, wait in the order they were asked for, one per view (a newer
// one replaces the view's older waiting one, as it would have replaced it in WebKit), and go
// out one after the other.

#include <algorithm>

#include "engine/engine_internal.h"

namespace wke_engine {

namespace {

// A navigation that has not started within this time no longer holds the others back: a
// stuck page must not stop every other view from loading.
constexpr guint kNavigationStartLimitSeconds = 10;

void Dispatch();

gboolean DispatchLater(gpointer) {
    GetEngine().navigationDispatch = 0;
    Dispatch();
    return G_SOURCE_REMOVE;
}

gboolean NavigationTooSlow(gpointer) {
    Engine& engine = GetEngine();
    engine.navigationLimit = 0;
    g_warning("node.so: a navigation did not start within %u s; the next one goes ahead",
              kNavigationStartLimitSeconds);
    engine.navigating = nullptr;
    Dispatch();
    return G_SOURCE_REMOVE;
}

// Lets the next waiting navigation go once the current one is past the point of danger.
// The next one is started from the main loop, never from inside the WebKit signal that
// ended the current one.
void Release(View* view) {
    Engine& engine = GetEngine();
    if (engine.navigating != view)
        return;
    engine.navigating = nullptr;
    if (engine.navigationLimit != 0) {
        g_source_remove(engine.navigationLimit);
        engine.navigationLimit = 0;
    }
    if (!engine.waitingNavigations.empty() && engine.navigationDispatch == 0)
        engine.navigationDispatch =
            g_idle_add_full(G_PRIORITY_DEFAULT, DispatchLater, nullptr, nullptr);
}

void Start(View* view, NavigationStart start) {
    Engine& engine = GetEngine();
    engine.navigating = view;
    engine.navigationLimit =
        g_timeout_add_seconds(kNavigationStartLimitSeconds, NavigationTooSlow, nullptr);
    start(view->web);
    // WebKit marks a navigation it accepted as loading at once; one it refused outright
    // holds nobody back.
    if (engine.navigating == view && !webkit_web_view_is_loading(view->web))
        Release(view);
}

void Dispatch() {
    Engine& engine = GetEngine();
    while (engine.navigating == nullptr && !engine.waitingNavigations.empty()) {
        View* view = engine.waitingNavigations.front();
        engine.waitingNavigations.pop_front();
        NavigationStart start = std::move(view->waitingNavigation);
        view->waitingNavigation = nullptr;
        if (start && !view->destroyPending && view->widgetAlive)
            Start(view, std::move(start));
    }
}

void OnLoadStarted(WebKitWebView*, WebKitLoadEvent event, View* view) {
    if (event == WEBKIT_LOAD_STARTED)
        Release(view);
}

void OnLoadingChanged(WebKitWebView* web, GParamSpec*, View* view) {
    if (!webkit_web_view_is_loading(web))
        Release(view);
}

void OnViewGone(GtkWidget*, View* view) {
    ForgetNavigations(view);
}

}  // namespace

void Navigate(View* view, NavigationStart start) {
    Engine& engine = GetEngine();
    view->load.trustedRetryUri.clear();
    if (engine.navigating == nullptr && engine.waitingNavigations.empty()) {
        Start(view, std::move(start));
        return;
    }
    if (!view->waitingNavigation)
        engine.waitingNavigations.push_back(view);
    view->waitingNavigation = std::move(start);
}

void DropWaitingNavigation(View* view) {
    auto& waiting = GetEngine().waitingNavigations;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), view), waiting.end());
    view->waitingNavigation = nullptr;
}

void ForgetNavigations(View* view) {
    DropWaitingNavigation(view);
    Release(view);
}

void WatchNavigations(View* view) {
    g_signal_connect(view->web, "load-changed", G_CALLBACK(OnLoadStarted), view);
    g_signal_connect(view->web, "notify::is-loading", G_CALLBACK(OnLoadingChanged), view);
    g_signal_connect(view->web, "destroy", G_CALLBACK(OnViewGone), view);
}

}  // namespace wke_engine
