// Measures what engine views cost in memory: N views in one window, all loading the same
// page from a loopback server, every view shown once in turn (as a user visits tabs),
// then the proportional set size (PSS) summed over this process and every process below
// it (WebKit's web and network processes).
//
//   engine_bench reference                  one bare WebKitWebView, no engine
//   engine_bench related  NODE_SO VIEWS     engine views sharing one web process
//   engine_bench separate NODE_SO VIEWS     engine views with a web process each
//   engine_bench related-gpu / separate-gpu the same with GPU compositing on
//
// Prints one line: mode, views, web processes, total PSS in MB, load time in ms.

#include <dirent.h>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/wke.h"

namespace {

// A store-like page: styled text, a list of cards and a little script.
std::string BenchPage() {
    // Every view requests the same URL, so each one parses and renders these identical bytes; the
    // non-ASCII text is sent as UTF-8, matching the charset in both the meta tag and the response
    // header.
    std::ostringstream html;
    html << "<!doctype html><html><head><meta charset='utf-8'><title>bench</title><style>"
            "body{font-family:sans-serif;margin:0}header{background:#2b6cb0;color:#fff;"
            "padding:16px}.grid{display:grid;grid-template-columns:repeat(4,1fr);gap:12px;"
            "padding:12px}.card{border:1px solid #ddd;border-radius:6px;padding:8px;"
            "box-shadow:0 1px 3px rgba(0,0,0,.2)}</style></head><body>"
            "<header><h1>模板中心</h1></header><div class='grid'>";
    // 48 cards in the four-column grid make 12 rows, so the page is taller than the 800-pixel
    // window.
    for (int i = 0; i < 48; ++i)
        html << "<div class='card'><h3>模板 " << i << "</h3><p>商务汇报 PPT 模板，"
             << "简约大气，适合年终总结与工作计划。</p><button>下载</button></div>";
    html << "</div><script>document.querySelectorAll('button').forEach(function(b,i){"
            "b.onclick=function(){b.textContent='已下载 '+i;};});</script></body></html>";
    return html.str();
}

// Returns the first "Pss:" value from /proc/PID/smaps_rollup, in kB. The match is exact, so lines
// such as "Pss_Anon:" are skipped. Returns 0 when the file cannot be opened (for example, the
// process has already exited) or has no such line.
long PssKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    std::string unit;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value >> unit;
            return value;
        }
        // Drops the rest of a line whose key did not match, so the next token read is the next
        // line's key.
        std::getline(in, unit);
    }
    return 0;
}

// Totals over the process tree: summed PSS in kB, and how many of the processes are WebKit web
// processes.
struct Tree {
    long pssKb = 0;
    int webProcesses = 0;
};

// This process and all its descendants.
Tree MeasureTree() {
    // A snapshot of /proc taken once; processes that start or end during the scan may be absent or
    // stale.
    std::map<int, int> parentOf;
    std::map<int, std::string> nameOf;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        // Entries such as "self" or "sys" parse as 0 and are skipped.
        int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string pidText, name, state;
        int parent = 0;
        // The stat fields read are pid, the name in parentheses, state and parent pid; nameOf
        // keeps the name with its parentheses.
        if (stat >> pidText >> name >> state >> parent) {
            parentOf[pid] = parent;
            nameOf[pid] = name;
        }
    }
    closedir(proc);
    Tree tree;
    int self = getpid();
    // Walks each pid up its parent chain. It stops at this process, at pid 1 or below, or at a
    // parent missing from the snapshot. Only chains that end at this process count, and that
    // includes this process itself. For example, web process → this process counts, while an
    // unrelated pid → 1 does not.
    for (const auto& [pid, parent] : parentOf) {
        int up = pid;
        while (up != self && up > 1 && parentOf.count(up)) up = parentOf[up];
        if (up != self)
            continue;
        long pss = PssKb(pid);
        tree.pssKb += pss;
        if (std::getenv("LUMAT_BENCH_DETAIL"))
            std::fprintf(stderr, "  %6d %-18s %8.1f MB\n", pid, nameOf[pid].c_str(), pss / 1024.0);
        // The kernel truncates process names to 15 characters, so "WebKitWebProcess" appears as
        // "WebKitWebProces".
        if (nameOf[pid].find("WebKitWebProces") != std::string::npos)
            ++tree.webProcesses;
    }
    return tree;
}

// Blocks in the default main context until a dispatched source sets the flag.
void RunUntil(const bool& done) {
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

// Runs the main loop for about the given time, so that GTK and WebKit keep working while waiting.
// The timer removes itself after its one firing, so nothing touches the local flag after this
// returns.
void Settle(int milliseconds) {
    bool done = false;
    g_timeout_add(
        milliseconds,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &done);
    RunUntil(done);
}

// Holds the dlopen handle. Get resolves a symbol and exits with status 2 if it is missing, so
// later calls never receive null.
struct Engine {
    void* library = nullptr;
    template <class F>
    F Get(const char* name) {
        auto f = reinterpret_cast<F>(dlsym(library, name));
        if (!f) {
            std::fprintf(stderr, "engine_bench: node.so lacks %s\n", name);
            std::exit(2);
        }
        return f;
    }
};

// Loads not yet finished. It is changed only by callbacks dispatched on the main loop, and main
// spins until it reaches 0.
int g_pendingLoads = 0;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: engine_bench reference | related|separate NODE_SO VIEWS\n");
        return 2;
    }
    std::string mode = argv[1];
    // GTK must be initialised before any widget or WebKit view is created.
    gtk_init(nullptr, nullptr);

    httplib::Server server;
    std::string page = BenchPage();
    server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html; charset=utf-8");
    });
    // Binds an ephemeral loopback port; listen_after_bind then serves on it from its own thread.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serverThread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

    // A stack shows one child at a time, so only the visible view is mapped while the others stay
    // hidden.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* stack = gtk_stack_new();
    gtk_container_add(GTK_CONTAINER(window), stack);
    gtk_widget_show_all(window);

    // Timing starts after the window is shown, so load_ms covers creating the views and loading
    // the page in all of them.
    auto start = std::chrono::steady_clock::now();
    std::vector<GtkWidget*> widgets;
    int views = 1;
    if (mode == "reference") {
        GtkWidget* web = webkit_web_view_new();
        g_signal_connect(web, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 --g_pendingLoads;
                         }),
                         nullptr);
        gtk_stack_add_named(GTK_STACK(stack), web, "0");
        gtk_widget_show(web);
        widgets.push_back(web);
        // Set before the load starts, so the callback only counts down from 1.
        g_pendingLoads = 1;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), url.c_str());
    } else if (mode.rfind("related", 0) == 0 || mode.rfind("separate", 0) == 0) {
        if (argc < 4) {
            std::fprintf(stderr, "engine_bench: %s needs NODE_SO and VIEWS\n", mode.c_str());
            return 2;
        }
        Engine engine;
        // RTLD_LOCAL keeps the library's symbols out of the global namespace; every entry point is
        // fetched explicitly through Get.
        engine.library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (!engine.library) {
            std::fprintf(stderr, "engine_bench: %s\n", dlerror());
            return 2;
        }
        // A non-numeric VIEWS gives 0: no view is created, the pending count stays 0 and only the
        // bare window is measured.
        views = std::atoi(argv[3]);
        wkeSettings settings{0};
        if (mode.rfind("separate", 0) == 0)
            settings.flags |= WKE_SETTING_SEPARATE_PROCESSES;
        if (mode.find("-gpu") != std::string::npos)
            settings.flags |= WKE_SETTING_HARDWARE_ACCELERATION;
        // The engine is initialised with its flags before any view exists.
        engine.Get<decltype(&wkeInitializeEx)>("wkeInitializeEx")(&settings);
        auto create = engine.Get<decltype(&wkeCreateWebView)>("wkeCreateWebView");
        auto handle = engine.Get<decltype(&wkeGetWindowHandle)>("wkeGetWindowHandle");
        auto onFinish = engine.Get<decltype(&wkeOnLoadingFinish)>("wkeOnLoadingFinish");
        auto cache = engine.Get<decltype(&wkeSetMemoryCacheEnable)>("wkeSetMemoryCacheEnable");
        auto load = engine.Get<decltype(&wkeLoadURL)>("wkeLoadURL");
        // Set before the first load, so every finish callback counts down from the full number.
        g_pendingLoads = views;
        for (int i = 0; i < views; ++i) {
            wkeWebView view = create();
            auto* web = static_cast<GtkWidget*>(handle(view));
            gtk_stack_add_named(GTK_STACK(stack), web, std::to_string(i).c_str());
            gtk_widget_show(web);
            widgets.push_back(web);
            cache(view, true);
            // The callback ignores the load result, so a failed load also counts as finished and
            // the wait cannot hang on it.
            onFinish(
                view,
                [](wkeWebView, void*, const wkeString, wkeLoadingResult, const wkeString) {
                    --g_pendingLoads;
                },
                nullptr);
            load(view, url.c_str());
        }
    } else {
        std::fprintf(stderr, "engine_bench: unknown mode %s\n", mode.c_str());
        return 2;
    }

    while (g_pendingLoads > 0) g_main_context_iteration(nullptr, TRUE);
    // Taken once every load has reported finished.
    auto loaded = std::chrono::steady_clock::now();
    // Show every view once, as a user visiting each tab, then let the processes settle.
    for (GtkWidget* web : widgets) {
        gtk_stack_set_visible_child(GTK_STACK(stack), web);
        // 300 ms per view; with 10 views the walk takes about 3 s before the final 2 s settle.
        Settle(300);
    }
    Settle(2000);
    // Measured after settling, so the web processes have finished their work for the shown views.
    Tree tree = MeasureTree();
    long loadMs = std::chrono::duration_cast<std::chrono::milliseconds>(loaded - start).count();
    std::printf("%-12s views=%d web_processes=%d pss_mb=%.1f load_ms=%ld\n", mode.c_str(), views,
                tree.webProcesses, tree.pssKb / 1024.0, loadMs);
    std::fflush(stdout);

    // Stopping the server ends listen_after_bind, which lets the join return.
    server.stop();
    serverThread.join();
    // The engine and WebKit are left to the process exit, as the client does.
    std::_Exit(0);
}
