/*
 * Implements the shared test helpers: a loopback HTTP server that answers each request from a
 * path-keyed handler table on its own thread, a recorder that appends every view callback's data
 * to a ViewEvents, and loops that let GTK and engine events run while a test waits. Tests register
 * pages on the main thread while the server thread reads the table, so the table and the hit
 * counts share one mutex. SetUp builds the window and box that NewView packs views into. TearDown
 * destroys every view in views_, then the window, then runs the loop for 50 ms.
 */
#include "engine_fixture.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>

namespace lumat::test {

PageServer::PageServer() {
    // Each connection serves a single request and is then closed.
    server_.set_keep_alive_max_count(1);
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        // The handler is copied under the lock and called after the lock is released. A slow
        // handler, such as one that sleeps to hold its answer back, therefore never blocks Handle,
        // Hits or other requests' lookups.
        std::function<void(const httplib::Request&, httplib::Response&)> handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the lookup, so Hits also reports requests that got the 404 answer.
            ++hits_[request.path];
            auto it = handlers_.find(request.path);
            if (it != handlers_.end())
                handler = it->second;
        }
        if (handler) {
            handler(request, response);
        } else {
            response.status = 404;
            response.set_content("<title>missing</title>", "text/html");
        }
    });
    // Binding before listening fixes port_ by the time the constructor returns, so Url works at
    // once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor then waits until the server is running, so a test's first request cannot
    // arrive before listening has begun.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PageServer::~PageServer() {
    // stop makes listen_after_bind return, which lets the join finish.
    server_.stop();
    thread_.join();
}

void PageServer::Page(const std::string& path, const std::string& html) {
    Handle(path, [html](const httplib::Request&, httplib::Response& response) {
        response.set_content(html, "text/html; charset=utf-8");
    });
}

void PageServer::Handle(const std::string& path,
                        std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Registering a path again replaces its earlier handler.
    handlers_[path] = std::move(handler);
}

std::string PageServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int PageServer::Hits(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void RecordEvents(wkeWebView view, ViewEvents* events) {
    wkeOnTitleChanged(
        view,
        [](wkeWebView, void* param, const wkeString title) {
            static_cast<ViewEvents*>(param)->titles.push_back(wkeGetString(title));
        },
        events);
    wkeOnURLChanged(
        view,
        [](wkeWebView, void* param, const wkeString url) {
            static_cast<ViewEvents*>(param)->urls.push_back(wkeGetString(url));
        },
        events);
    wkeOnAlertBox(
        view,
        [](wkeWebView, void* param, const wkeString message) {
            static_cast<ViewEvents*>(param)->alerts.push_back(wkeGetString(message));
        },
        events);
    wkeOnNavigation(
        view,
        [](wkeWebView, void* param, wkeNavigationType type, const wkeString url) {
            auto* e = static_cast<ViewEvents*>(param);
            std::string text = wkeGetString(url);
            e->navigations.push_back({static_cast<int>(type), text});
            return e->block.empty() || text.find(e->block) == std::string::npos;
        },
        events);
    wkeOnDocumentReady(
        view,
        [](wkeWebView, void* param) {
            static_cast<ViewEvents*>(param)->sequence.push_back("ready");
        },
        events);
    wkeOnLoadingFinish(
        view,
        [](wkeWebView, void* param, const wkeString url, wkeLoadingResult result,
           const wkeString reason) {
            auto* e = static_cast<ViewEvents*>(param);
            e->finishes.push_back(
                {wkeGetString(url), static_cast<int>(result), wkeGetString(reason)});
            e->sequence.push_back("finish");
        },
        events);
    wkeOnDownload(
        view,
        [](wkeWebView, void* param, const char* url) {
            static_cast<ViewEvents*>(param)->downloads.push_back(url);
            return true;
        },
        events);
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    // g_get_monotonic_time counts microseconds, so the default 20000 ms becomes 20,000,000 µs.
    gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > end)
            return false;
        // The iteration never blocks. When nothing was dispatched, the loop sleeps 2 ms instead of
        // spinning while it waits on the server thread or timers.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

void RunFor(int milliseconds) {
    gint64 end = g_get_monotonic_time() + gint64{milliseconds} * 1000;
    // The extra second keeps RunUntil's own deadline from ending the wait before end has passed.
    RunUntil([&] { return g_get_monotonic_time() > end; }, milliseconds + 1000);
}

std::string Eval(wkeWebView view, const std::string& script) {
    jsValue value = wkeRunJS(view, script.c_str());
    return jsToString(nullptr, value);
}

void EngineTest::SetUp() {
    wkeInitialize();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_widget_show_all(window_);
}

void EngineTest::TearDown() {
    // This also destroys popup views that a test pushed here itself.
    for (wkeWebView view : views_) wkeDestroyWebView(view);
    gtk_widget_destroy(window_);
    RunFor(50);
}

wkeWebView EngineTest::NewView() {
    wkeWebView view = wkeCreateWebView();
    auto* widget = static_cast<GtkWidget*>(wkeGetWindowHandle(view));
    // EXPECT rather than ASSERT, because this function returns a value; a wrong widget records a
    // failure but the view is still returned.
    EXPECT_TRUE(widget != nullptr && WEBKIT_IS_WEB_VIEW(widget));
    gtk_box_pack_start(GTK_BOX(box_), widget, TRUE, TRUE, 0);
    gtk_widget_show(widget);
    views_.push_back(view);
    return view;
}

bool EngineTest::LoadAndWait(wkeWebView view, const std::string& url) {
    auto* widget = WEBKIT_WEB_VIEW(wkeGetWindowHandle(view));
    bool finished = false;
    gulong id = g_signal_connect(widget, "load-changed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* f) {
                                     if (event == WEBKIT_LOAD_FINISHED)
                                         *f = true;
                                 }),
                                 &finished);
    wkeLoadURL(view, url.c_str());
    bool ok = RunUntil([&] { return finished; });
    // The handler writes to the local finished, so it must be disconnected before returning; a
    // later load would otherwise write into a dead stack frame.
    g_signal_handler_disconnect(widget, id);
    return ok;
}

std::string EngineTest::WaitForTitle(wkeWebView view, const std::string& prefix, int timeoutMs) {
    std::string title;
    RunUntil(
        [&] {
            title = wkeGetTitle(view);
            // rfind at position 0 tests for a prefix.
            return title.rfind(prefix, 0) == 0;
        },
        timeoutMs);
    // On time-out this is the last title seen, so a caller comparing it shows the actual title in
    // its failure message.
    return title;
}

}  // namespace lumat::test
