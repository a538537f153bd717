// Several views together: the shared cookie store, the shared web process, windows a page
// asks for, and views destroyed from inside their own callbacks.

#include <dirent.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fstream>

#include "engine_fixture.h"

namespace lumat::test {
namespace {

// Each char becomes one wchar_t with the same code value, so only ASCII text keeps its characters;
// here it carries the cookie folder into the wide-string engine call.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// /set gives a cookie with Max-Age, which makes it persistent rather than a session cookie, so it
// can be expected in the file on disk. /show puts whatever Cookie header arrived after "cookie:"
// in the title, so a request without one gives the title "cookie:".
void ServeCookiePages(PageServer& server) {
    server.Handle("/set", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "session=abc123; Path=/; Max-Age=3600");
        response.set_content("<title>set</title>", "text/html");
    });
    server.Handle("/show", [](const httplib::Request& request, httplib::Response& response) {
        std::string cookie = request.get_header_value("Cookie");
        response.set_content("<title>cookie:" + cookie + "</title>", "text/html");
    });
}

TEST_F(EngineTest, CookiesSetInOneViewAreSentByAnotherAndStoredPrivately) {
    ServeCookiePages(server_);
    std::filesystem::path folder = env_.dataFolder();
    std::filesystem::path file = folder / "cookies.sqlite";
    // A store left readable by others is narrowed when the engine takes it over.
    WriteFile(file, "");
    chmod(file.c_str(), 0644);

    wkeWebView first = NewView();
    // The jar path is set through the first view only, yet the second view must send the cookie,
    // so one store serves both views.
    wkeSetCookieJarPath(first, Widen(folder.string()).c_str());
    ASSERT_TRUE(LoadAndWait(first, server_.Url("/set")));
    wkeWebView second = NewView();
    ASSERT_TRUE(LoadAndWait(second, server_.Url("/show")));

    EXPECT_EQ(WaitForTitle(second, "cookie:"), "cookie:session=abc123");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits of st_mode and keeps the permission bits: the
    // 0644 set before must now read 0600, read and write for the owner and nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // The cookie reaches the file, so it outlives the process.
    EXPECT_TRUE(RunUntil([&] { return ReadFile(file).find("abc123") != std::string::npos; }));
}

// The WebKit web processes that are children of this test.
int WebProcessChildren() {
    int count = 0;
    DIR* proc = opendir("/proc");
    // Every /proc entry is tried; entries that are not process folders, such as ".", have no stat
    // file, so extraction fails and they are skipped.
    while (dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string pid, name, state;
        long parent = 0;
        // The first four fields of /proc/<pid>/stat are the pid, the command name in parentheses,
        // the state letter and the parent pid; only the parent is read as a number.
        if (!(stat >> pid >> name >> state >> parent))
            continue;
        // The kernel keeps at most 15 characters of a command name, so "WebKitWebProcess" appears
        // as "(WebKitWebProces". Only direct children of this process are counted.
        if (parent == getpid() && name.find("WebKitWebProces") != std::string::npos)
            ++count;
    }
    closedir(proc);
    return count;
}

TEST_F(EngineTest, ViewsShareOneWebProcess) {
    server_.Page("/shared", "<title>shared</title>");
    // All four views finish a load of the same page before the processes are counted.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(LoadAndWait(NewView(), server_.Url("/shared")));

    EXPECT_EQ(WebProcessChildren(), 1);
}

// Shared between a test and OnCreateView through the callback's param: open decides whether a
// request is accepted, the three vectors record every request in order whether accepted or not,
// and created with createdEvents describe the view made for an accepted one.
struct Opener {
    GtkWidget* box = nullptr;
    bool open = false;
    std::vector<std::string> urls;
    std::vector<std::string> targets;
    std::vector<int> types;
    wkeWebView created = nullptr;
    ViewEvents createdEvents;
};

wkeWebView OnCreateView(wkeWebView, void* param, const wkeNewViewInfo* info) {
    // The request is recorded before the decision, so a declined request still shows in urls,
    // targets and types.
    auto* opener = static_cast<Opener*>(param);
    opener->urls.push_back(wkeGetString(info->url));
    opener->targets.push_back(wkeGetString(info->target));
    opener->types.push_back(info->navigationType);
    if (!opener->open)
        return nullptr;
    opener->created = wkeCreateWebView();
    auto* widget = static_cast<GtkWidget*>(wkeGetWindowHandle(opener->created));
    // The new view's widget is packed into the test's box and shown, and its events are hooked
    // before it is returned, so the popup's first load is recorded.
    gtk_box_pack_start(GTK_BOX(opener->box), widget, TRUE, TRUE, 0);
    gtk_widget_show(widget);
    RecordEvents(opener->created, &opener->createdEvents);
    return opener->created;
}

TEST_F(EngineTest, NewWindowRequestsGoToTheCreateViewEvent) {
    server_.Page("/opener",
                 "<title>opener</title><a id='named' href='/popup' target='named'>p</a>");
    server_.Page("/popup", "<title>popup</title>");
    wkeWebView view = NewView();
    Opener opener;
    opener.box = box_;
    wkeOnCreateView(view, OnCreateView, &opener);
    ASSERT_TRUE(LoadAndWait(view, server_.Url("/opener")));

    // Declined: nothing opens.
    Eval(view, "document.getElementById('named').click()");
    ASSERT_TRUE(RunUntil([&] { return opener.urls.size() == 1; }));
    // Once the request is recorded, a further 300 ms runs so that a load following a declined
    // request would have time to reach the server and show in Hits.
    RunFor(300);
    EXPECT_EQ(opener.urls[0], server_.Url("/popup"));
    EXPECT_EQ(opener.targets[0], "named");
    EXPECT_EQ(opener.types[0], WKE_NAVIGATION_TYPE_LINK_CLICK);
    EXPECT_EQ(server_.Hits("/popup"), 0);

    // Accepted: the page opens in the view the host made.
    opener.open = true;
    // The trailing "; 1" makes the evaluated script's value the number 1 instead of the window
    // object window.open returns.
    Eval(view, "window.open('/popup', '_blank'); 1");
    ASSERT_TRUE(RunUntil([&] { return !opener.createdEvents.finishes.empty(); }));
    // The created view joins the fixture's views_ like the views NewView makes.
    views_.push_back(opener.created);
    EXPECT_EQ(opener.createdEvents.finishes[0].url, server_.Url("/popup"));
    EXPECT_EQ(opener.createdEvents.finishes[0].result, WKE_LOADING_SUCCEEDED);
    EXPECT_EQ(WaitForTitle(opener.created, "popup"), "popup");
    // The opener's URL is unchanged: the popup loaded in the new view, not in place of the opener.
    EXPECT_EQ(std::string(wkeGetURL(view)), server_.Url("/opener"));
}

TEST_F(EngineTest, ViewDestroyedInsideItsOwnCallbackGoesAwaySafely) {
    server_.Page("/bye", "<title>bye</title>");
    wkeWebView view = NewView();
    auto* widget = static_cast<GtkWidget*>(wkeGetWindowHandle(view));
    // The extra reference keeps the GtkWidget alive after the view is destroyed, so the wait below
    // can still ask for its parent; the unref at the end balances it.
    g_object_ref(widget);
    wkeOnLoadingFinish(
        view,
        [](wkeWebView self, void*, const wkeString, wkeLoadingResult, const wkeString) {
            wkeDestroyWebView(self);
            // The handle is dead at once for the host, though teardown waits.
            EXPECT_FALSE(wkeIsWebviewValid(self));
            EXPECT_EQ(wkeGetWindowHandle(self), nullptr);
        },
        nullptr);
    // The id is read while the view lives; once the handle is dead, aliveness can still be asked
    // by id.
    int id = wkeGetWebviewId(view);
    EXPECT_TRUE(wkeIsWebviewAlive(id));

    wkeLoadURL(view, server_.Url("/bye").c_str());
    // The widget losing its parent marks the deferred teardown as done; only then is aliveness
    // checked.
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_parent(widget) == nullptr; }));

    EXPECT_FALSE(wkeIsWebviewAlive(id));
    EXPECT_FALSE(wkeIsWebviewValid(view));
    // Calls on the dead handle are harmless.
    wkeLoadURL(view, server_.Url("/bye").c_str());
    EXPECT_STREQ(wkeGetURL(view), "");
    g_object_unref(widget);
}

TEST_F(EngineTest, ViewSurvivesItsWindowBeingClosedFirst) {
    server_.Page("/w", "<title>w</title>");
    wkeWebView view = NewView();
    ASSERT_TRUE(LoadAndWait(view, server_.Url("/w")));

    // The fixture's window goes first, taking the view's widget with it, while the view handle is
    // kept.
    gtk_widget_destroy(window_);
    // window_ is given a fresh toplevel so it names a live window again for the rest of the
    // fixture.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);

    EXPECT_TRUE(wkeIsWebviewValid(view));
    // The view stays valid but has no widget, and a load on it produces no title.
    EXPECT_EQ(wkeGetWindowHandle(view), nullptr);
    wkeLoadURL(view, server_.Url("/w").c_str());
    EXPECT_STREQ(wkeGetTitle(view), "");
}

}  // namespace
}  // namespace lumat::test
