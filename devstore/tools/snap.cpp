// lumat-devstore-snap: renders store pages with WebKitGTK and saves a PNG of the last one.
//
//   lumat-devstore-snap [--size WIDTHxHEIGHT] [--client] URL [URL...] OUTPUT.png
//
// --client gives the pages a stand-in of the client's bridge (window.wke.call answering
// with an empty text), so they render as they do inside the client instead of showing
// the commands they would send.
// The pages load one after the other in one web view, so an earlier page can set the
// cookies a later one needs (the login hand-over page before the downloads page). A page
// that marks itself ready (data-ready on <html>) is captured once it has; others after
// their load ends. Needs a display (Xvfb is enough).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Job {
    std::vector<std::string> urls;
    size_t next = 0;
    std::string output;
    WebKitWebView* view = nullptr;
    int readyPolls = 0;
    int result = 1;
};

constexpr int kPollMs = 100;
constexpr int kMaxReadyPolls = 100;  // ten seconds for a page to draw itself
constexpr int kSettleMs = 600;       // images and fonts after the page says it is ready
constexpr int kTimeoutSeconds = 40;
constexpr char kClientBridge[] =
    "window.wke = { call: function () { return Promise.resolve(''); } };";

void LoadNext(Job* job);

void Fail(Job* job, const char* what) {
    std::fprintf(stderr, "lumat-devstore-snap: %s\n", what);
    job->result = 1;
    gtk_main_quit();
}

void OnSnapshot(GObject* source, GAsyncResult* res, gpointer data) {
    auto* job = static_cast<Job*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
    if (!surface) {
        std::fprintf(stderr, "lumat-devstore-snap: snapshot failed: %s\n",
                     error ? error->message : "unknown");
        g_clear_error(&error);
        job->result = 1;
    } else {
        job->result =
            cairo_surface_write_to_png(surface, job->output.c_str()) == CAIRO_STATUS_SUCCESS ? 0
                                                                                             : 1;
        cairo_surface_destroy(surface);
        if (job->result != 0)
            std::fprintf(stderr, "lumat-devstore-snap: cannot write %s\n", job->output.c_str());
    }
    gtk_main_quit();
}

gboolean TakeSnapshot(gpointer data) {
    auto* job = static_cast<Job*>(data);
    webkit_web_view_get_snapshot(job->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, OnSnapshot, job);
    return G_SOURCE_REMOVE;
}

gboolean PollReady(gpointer data);

void OnReadyAnswer(GObject* source, GAsyncResult* res, gpointer data) {
    auto* job = static_cast<Job*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
    bool ready = false;
    if (value) {
        ready = jsc_value_is_string(value);
        g_object_unref(value);
    }
    g_clear_error(&error);
    if (ready || ++job->readyPolls >= kMaxReadyPolls) {
        if (job->next < job->urls.size())
            LoadNext(job);
        else
            g_timeout_add(kSettleMs, TakeSnapshot, job);
        return;
    }
    g_timeout_add(kPollMs, PollReady, job);
}

gboolean PollReady(gpointer data) {
    auto* job = static_cast<Job*>(data);
    const char* script =
        "document.documentElement.getAttribute('data-ready') || "
        "(document.querySelector('script') ? null : 'static')";
    webkit_web_view_evaluate_javascript(job->view, script, -1, nullptr, nullptr, nullptr,
                                        OnReadyAnswer, job);
    return G_SOURCE_REMOVE;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* job = static_cast<Job*>(data);
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    job->readyPolls = 0;
    g_timeout_add(kPollMs, PollReady, job);
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    std::fprintf(stderr, "lumat-devstore-snap: %s: %s\n", uri, error ? error->message : "failed");
    Fail(static_cast<Job*>(data), "a page did not load");
    return TRUE;
}

void LoadNext(Job* job) {
    webkit_web_view_load_uri(job->view, job->urls[job->next++].c_str());
}

gboolean OnTimeout(gpointer data) {
    Fail(static_cast<Job*>(data), "timed out");
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1280;
    int height = 800;
    bool client = false;
    Job job;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 100 ||
                height < 100) {
                std::fprintf(stderr, "lumat-devstore-snap: --size takes WIDTHxHEIGHT\n");
                return 2;
            }
        } else if (arg == "--client") {
            client = true;
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() < 2) {
        std::fprintf(
            stderr, "usage: lumat-devstore-snap [--size WxH] [--client] URL [URL...] OUTPUT.png\n");
        return 2;
    }
    job.output = args.back();
    args.pop_back();
    job.urls = args;

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "lumat-devstore-snap: no display (run it under Xvfb)\n");
        return 1;
    }
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    job.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    if (client) {
        WebKitUserScript* script =
            webkit_user_script_new(kClientBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(job.view),
                                               script);
        webkit_user_script_unref(script);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(job.view);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_widget_set_size_request(GTK_WIDGET(job.view), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(job.view));
    g_signal_connect(job.view, "load-changed", G_CALLBACK(OnLoadChanged), &job);
    g_signal_connect(job.view, "load-failed", G_CALLBACK(OnLoadFailed), &job);
    gtk_widget_show_all(window);
    g_timeout_add_seconds(kTimeoutSeconds, OnTimeout, &job);
    LoadNext(&job);
    gtk_main();
    return job.result;
}
