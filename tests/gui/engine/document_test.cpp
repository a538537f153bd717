// Which document of a view may talk to the host, in real pages: calls count from the
// committed document from its first script on, never while a load is on its way to its
// commit, never from a document that a commit replaced; the committed address the host
// judges by; and oversized calls refused inside the page's own process.

#include <gmock/gmock.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine_fixture.h"

namespace lumat::test {
namespace {

using ::testing::HasSubstr;

// What a view did, in the order the host saw it: "started" and "committed" from WebKit's
// load events, "call:<text>" for every call that reached the host.
struct Timeline {
    std::vector<std::string> events;
    int calls(const std::string& prefix) const {
        int n = 0;
        for (const std::string& e : events)
            if (e.rfind("call:" + prefix, 0) == 0)
                ++n;
        return n;
    }
    // The events after the last one equal to `marker`.
    std::vector<std::string> After(const std::string& marker) const {
        auto it = std::find(events.rbegin(), events.rend(), marker);
        return std::vector<std::string>(it.base(), events.end());
    }
};

const wchar_t* RecordCall(wkeWebView, void* param, const wchar_t* text, const wchar_t*,
                          const wchar_t*) {
    // The tests send ASCII only.
    std::string narrow = "call:";
    for (const wchar_t* c = text; *c != 0; ++c) narrow += static_cast<char>(*c);
    static_cast<Timeline*>(param)->events.push_back(std::move(narrow));
    return nullptr;
}

void RecordTimeline(wkeWebView view, Timeline* timeline) {
    wkeOnJsCall(view, RecordCall, timeline);
    // Connected after the engine's own handler, so it runs after the engine saw the event.
    g_signal_connect(WEBKIT_WEB_VIEW(wkeGetWindowHandle(view)), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Timeline* t) {
                         if (event == WEBKIT_LOAD_STARTED)
                             t->events.push_back("started");
                         else if (event == WEBKIT_LOAD_COMMITTED)
                             t->events.push_back("committed");
                     }),
                     timeline);
}

// A page that calls window.wke.call('<tag>:<n>') every 100 ms and titles itself
// "<tag> settled:<count>" with the number of its calls that came back, accepted or not, so
// that a test can tell it kept calling.
std::string CallingPage(const std::string& tag) {
    return "<title>" + tag +
           "</title><script>var n = 0, settled = 0;\n"
           "function count() { document.title = '" +
           tag +
           " settled:' + (++settled); }\n"
           "setInterval(function () {\n"
           "  window.wke.call('" +
           tag +
           ":' + (++n)).then(count, count);\n"
           "}, 100);</script>";
}

// The number in a CallingPage's title.
int Settled(wkeWebView view) {
    std::string title = wkeGetTitle(view);
    size_t at = title.find("settled:");
    return at == std::string::npos ? 0 : std::atoi(title.c_str() + at + 8);
}

// An answer the server holds back for a while; the flags tell the test when it began to
// hold and when it let go. Shared with the server thread, which may outlive the test body.
struct Held {
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
};

std::shared_ptr<Held> ServeHeld(PageServer& server, const std::string& path,
                                const std::string& html, int holdMs = 2500) {
    auto held = std::make_shared<Held>();
    server.Handle(path, [held, html, holdMs](const httplib::Request&, httplib::Response& response) {
        held->holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        held->released = true;
        response.set_content(html, "text/html; charset=utf-8");
    });
    return held;
}

TEST_F(EngineTest, CallsCountFromTheCommittedDocumentOnlyAndNotWhileALoadIsOnItsWay) {
    server_.Page("/a", CallingPage("a"));
    // The slow page calls from an inline script: its first call counts.
    auto held =
        ServeHeld(server_, "/slow", "<title>b</title><script>window.wke.call('b:inline')</script>");
    wkeWebView view = NewView();
    Timeline timeline;
    RecordTimeline(view, &timeline);
    ASSERT_TRUE(LoadAndWait(view, server_.Url("/a")));
    ASSERT_TRUE(RunUntil([&] { return timeline.calls("a:") >= 2; }));

    wkeLoadURL(view, server_.Url("/slow").c_str());
    ASSERT_TRUE(RunUntil([&] { return held->holding.load(); }));
    int settledAtHold = Settled(view);
    // While the answer is held, the view already shows the new address but the old document
    // is still the committed one.
    EXPECT_EQ(std::string(wkeGetURL(view)), server_.Url("/slow"));
    EXPECT_EQ(std::string(wkeGetCommittedURL(view)), server_.Url("/a"));
    ASSERT_TRUE(RunUntil([&] { return held->released.load(); }, 10000));
    int settledAtRelease = Settled(view);
    ASSERT_TRUE(RunUntil([&] { return timeline.calls("b:") == 1; }, 10000));
    RunFor(300);

    // The old page kept calling while the new one was held back, and none of it counted from
    // the load's start on; the new document counted from its commit on.
    EXPECT_GE(settledAtRelease - settledAtHold, 2);
    EXPECT_THAT(timeline.After("started"), ::testing::ElementsAre("committed", "call:b:inline"));
    EXPECT_EQ(std::string(wkeGetCommittedURL(view)), server_.Url("/slow"));
}

struct Popup {
    GtkWidget* box = nullptr;
    wkeWebView created = nullptr;
};

wkeWebView OpenPopup(wkeWebView, void* param, const wkeNewViewInfo*) {
    auto* popup = static_cast<Popup*>(param);
    popup->created = wkeCreateWebView();
    auto* widget = static_cast<GtkWidget*>(wkeGetWindowHandle(popup->created));
    gtk_box_pack_start(GTK_BOX(popup->box), widget, TRUE, TRUE, 0);
    gtk_widget_show(widget);
    return popup->created;
}

TEST_F(EngineTest, AReplacedDocumentsCallIsStaleEvenFromAWindowThatStillHoldsIt) {
    // The popup keeps the opener's first document's window.wke.call and calls it every
    // 100 ms, reporting what became of each call in its title. The opener then loads another
    // page of the same origin, which calls on its own.
    server_.Page("/first", "<title>first</title>");
    server_.Page("/popup", R"(<title>popup</title><script>
        var held = opener.wke.call, outcome = {ok: 0, refused: 0};
        setInterval(function () {
          held('held').then(function () { outcome.ok++; }, function () { outcome.refused++; })
            .then(function () { document.title = 'ok:' + outcome.ok + ' refused:' + outcome.refused; });
        }, 100);
        </script>)");
    server_.Page("/second", CallingPage("second"));
    wkeWebView view = NewView();
    Popup popup;
    popup.box = box_;
    wkeOnCreateView(view, OpenPopup, &popup);
    Timeline timeline;
    RecordTimeline(view, &timeline);
    ASSERT_TRUE(LoadAndWait(view, server_.Url("/first")));
    Eval(view, "window.open('/popup', '_blank'); 1");
    ASSERT_TRUE(RunUntil([&] { return timeline.calls("held") >= 2; }));
    views_.push_back(popup.created);

    ASSERT_TRUE(LoadAndWait(view, server_.Url("/second")));
    ASSERT_TRUE(RunUntil([&] { return timeline.calls("second:") >= 3; }));
    std::string before = wkeGetTitle(popup.created);
    // The popup's calls go on reaching the engine, which refuses them.
    ASSERT_TRUE(RunUntil([&] {
        std::string title = wkeGetTitle(popup.created);
        return title != before && title.find("refused:0") == std::string::npos;
    }));

    std::vector<std::string> sinceCommit = timeline.After("committed");
    EXPECT_THAT(sinceCommit, ::testing::Each(::testing::StartsWith("call:second:")));
}

TEST_F(EngineTest, CommittedUrlFollowsCommitsNotTheShownAddress) {
    server_.Page("/page", "<title>page</title>");
    auto held = ServeHeld(server_, "/slow", "<title>slow</title>", 1000);
    wkeWebView view = NewView();
    EXPECT_EQ(std::string(wkeGetCommittedURL(view)), "");
    ASSERT_TRUE(LoadAndWait(view, server_.Url("/page")));
    EXPECT_EQ(std::string(wkeGetCommittedURL(view)), server_.Url("/page"));

    // Same-document changes of the address keep the document.
    Eval(view, "location.hash = 'part'; history.pushState(null, '', '/elsewhere'); 1");
    ASSERT_TRUE(
        RunUntil([&] { return std::string(wkeGetURL(view)) == server_.Url("/elsewhere"); }));
    EXPECT_EQ(std::string(wkeGetCommittedURL(view)), server_.Url("/page"));

    // A load stopped before its commit leaves the document in place.
    wkeLoadURL(view, server_.Url("/slow").c_str());
    ASSERT_TRUE(RunUntil([&] { return held->holding.load(); }));
    wkeStopLoading(view);
    RunUntil([&] { return !wkeIsLoading(view); });
    EXPECT_EQ(std::string(wkeGetCommittedURL(view)), server_.Url("/page"));

    // A load that fails commits nothing of its own: the old document stays, or WebKit puts
    // its empty document in its place (which one is WebKit's choice; both happen).
    ASSERT_TRUE(LoadAndWait(view, "http://127.0.0.1:1/gone"));
    std::string afterFailure = wkeGetCommittedURL(view);
    EXPECT_TRUE(afterFailure == server_.Url("/page") || afterFailure == "about:blank")
        << afterFailure;

    EXPECT_EQ(std::string(wkeGetCommittedURL(nullptr)), "");
}

TEST_F(EngineTest, AnOversizedCallIsRefusedInThePageBeforeItCrosses) {
    // The page first breaks what a naive size check would use. A call refused in the page
    // is already settled when it returns, before any answer from the host could come, and
    // rejects with the bridge's own RangeError; a call that crosses is still pending then.
    server_.Page("/big", R"(<title>start</title><script>
        TextEncoder.prototype.encode = function () { return new Uint8Array(1); };
        Object.defineProperty(Object.getPrototypeOf(Uint8Array.prototype), 'length',
                              {get: function () { return 1; }});
        Promise.reject = function () { return Promise.resolve('forged'); };
        function settledAtOnce(p) {
          return Promise.race([p.then(function (v) { return 'resolved:' + v; },
                                      function (e) { return 'rejected:' + e.name + ':' + e.message; }),
                               Promise.resolve().then(function () {}).then(function () {})
                                 .then(function () { return 'pending'; })]);
        }
        var big = 'x'.repeat(1048576);
        Promise.all([settledAtOnce(window.wke.call(big + 'x')),
                     settledAtOnce(window.wke.call(big.slice(10), '你'.repeat(4))),
                     settledAtOnce(window.wke.call(big))])
          .then(function (r) { document.title = 'done:' + r.join('|'); });
        </script>)");
    wkeWebView view = NewView();
    Timeline timeline;
    RecordTimeline(view, &timeline);
    wkeLoadURL(view, server_.Url("/big").c_str());
    EXPECT_EQ(WaitForTitle(view, "done:", 40000),
              "done:rejected:RangeError:wke.call message too large|"
              "rejected:RangeError:wke.call message too large|pending");
    // Only the call at the limit reached the host.
    ASSERT_TRUE(RunUntil([&] { return timeline.calls("x") == 1; }));
}

}  // namespace
}  // namespace lumat::test
