// Page loads in real engine views: the events a host sees, failures, cancelled
// navigations, history, downloads, alerts, zoom and the cache switch.

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>

#include "engine_fixture.h"

namespace lumat::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// A loopback port that nothing listens on: connections to it are refused at once.
int ClosedPort() {
    // Binding with sin_port left at zero lets the kernel pick a free loopback port, and
    // getsockname reads back which one it chose. Closing the socket without ever calling listen
    // leaves that port with no listener, so a later connect to it is refused instead of timing
    // out.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    // sin_port is kept in network byte order, so ntohs turns it into the plain number that goes
    // into the URL.
    return ntohs(address.sin_port);
}

// Copies each char into one wchar_t, so it is only correct for ASCII input such as the test
// server's URLs. A multibyte UTF-8 sequence would become several separate wide characters.
std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Checks that document-ready and finish are separate events that arrive in that order. It also
// checks that a non-ASCII title survives every path out of the view.
TEST_F(EngineTest, LoadReportsTitleUrlDocumentReadyThenFinish) {
    // The slow image holds the load open well after the document has been parsed.
    server_.Page("/page",
                 "<html><head><title>Hello 你好</title></head>"
                 "<body><img src='/slow.png'></body></html>");
    // The 800 ms sleep keeps the subresource outstanding after the HTML has been parsed. That
    // leaves a visible gap between the ready event and the finish event.
    server_.Handle("/slow.png", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        response.set_content("not really a png", "image/png");
    });
    wkeWebView view = NewView();
    ViewEvents events;
    RecordEvents(view, &events);
    std::string url = server_.Url("/page");

    // Goes through the wide-string entry point; the URL is plain ASCII, so Widen converts it
    // exactly.
    wkeLoadURLW(view, Widen(url).c_str());
    // If the wait fails, the assertion ends the test before finishes[0] is read from an empty
    // vector.
    ASSERT_TRUE(RunUntil([&] { return !events.finishes.empty(); }));

    // An exact match: a missing ready event, a second finish or a reversed order all fail here.
    EXPECT_THAT(events.sequence, ElementsAre("ready", "finish"));
    EXPECT_EQ(events.finishes[0].url, url);
    EXPECT_EQ(events.finishes[0].result, WKE_LOADING_SUCCEEDED);
    EXPECT_EQ(events.finishes[0].reason, "");
    EXPECT_THAT(events.titles, Contains("Hello 你好"));
    EXPECT_THAT(events.urls, Contains(url));
    EXPECT_STREQ(wkeGetTitleW(view), L"Hello 你好");
    // The narrow getter is compared byte for byte with the source's UTF-8 literal, while the wide
    // getter is compared with the wide literal.
    EXPECT_STREQ(wkeGetTitle(view), "Hello 你好");
    EXPECT_EQ(std::string(wkeGetURL(view)), url);
    EXPECT_TRUE(wkeIsDocumentReady(view));
    EXPECT_TRUE(wkeIsLoadingCompleted(view));
    EXPECT_TRUE(wkeIsLoadingSucceeded(view));
    EXPECT_FALSE(wkeIsLoadingFailed(view));
}

// A refused connection must end as a failed load with a non-empty reason. The document never
// becomes ready.
TEST_F(EngineTest, UnreachablePageReportsFailedWithReason) {
    wkeWebView view = NewView();
    ViewEvents events;
    RecordEvents(view, &events);
    std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/gone";

    wkeLoadURL(view, url.c_str());
    ASSERT_TRUE(RunUntil([&] { return !events.finishes.empty(); }));

    // Exactly one finish event, checked before the 300 ms wait below looks for a late second one.
    ASSERT_EQ(events.finishes.size(), 1u);
    EXPECT_EQ(events.finishes[0].result, WKE_LOADING_FAILED);
    EXPECT_EQ(events.finishes[0].url, url);
    EXPECT_NE(events.finishes[0].reason, "");
    EXPECT_TRUE(wkeIsLoadingFailed(view));
    EXPECT_FALSE(wkeIsDocumentReady(view));
    // No error page of WebKit's own follows as a second, successful load.
    RunFor(300);
    EXPECT_EQ(events.finishes.size(), 1u);
}

// The handler holds its response for 2 s, which leaves the stop a wide window in which the request
// is still in flight.
TEST_F(EngineTest, StoppedLoadEndsCanceledNotFailed) {
    server_.Handle("/slow", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        response.set_content("<title>late</title>", "text/html");
    });
    wkeWebView view = NewView();
    ViewEvents events;
    RecordEvents(view, &events);

    wkeLoadURL(view, server_.Url("/slow").c_str());
    // Waiting for the server's hit as well as wkeIsLoading makes the stop land while the response
    // is outstanding, not before the request was sent.
    ASSERT_TRUE(RunUntil([&] { return wkeIsLoading(view) && server_.Hits("/slow") == 1; }));
    wkeStopLoading(view);
    ASSERT_TRUE(RunUntil([&] { return !events.finishes.empty(); }));

    // A stopped load is reported as cancelled, and the failed state stays false.
    EXPECT_EQ(events.finishes[0].result, WKE_LOADING_CANCELED);
    EXPECT_FALSE(wkeIsLoadingFailed(view));
}

// The test expects navigations to the path stored in block to be cancelled: they are recorded as
// navigation events, but the server never sees them.
TEST_F(EngineTest, NavigationEventCarriesTypeAndCanCancel) {
    server_.Page("/nav",
                 "<title>nav</title><a id='blocked' href='/blocked'>b</a>"
                 "<a id='allowed' href='/allowed'>a</a>");
    server_.Page("/allowed", "<title>allowed</title>");
    server_.Page("/blocked", "<title>blocked</title>");
    wkeWebView view = NewView();
    ViewEvents events;
    events.block = "/blocked";
    RecordEvents(view, &events);

    ASSERT_TRUE(LoadAndWait(view, server_.Url("/nav")));
    Eval(view, "document.getElementById('blocked').click()");
    // The blocked click adds a navigation event but no finish event, so the wait counts
    // navigations. Two navigations means the initial load's event and the blocked one.
    ASSERT_TRUE(RunUntil([&] { return events.navigations.size() == 2; }));
    Eval(view, "document.getElementById('allowed').click()");
    // Two finishes are the first page and /allowed; the blocked click contributed none.
    ASSERT_TRUE(RunUntil([&] { return events.finishes.size() == 2; }));
    EXPECT_EQ(events.finishes[1].url, server_.Url("/allowed"));

    // Back goes through the same event with its own type.
    ASSERT_TRUE(wkeCanGoBack(view));
    EXPECT_TRUE(wkeGoBack(view));
    ASSERT_TRUE(RunUntil([&] { return events.finishes.size() == 3; }));
    wkeReload(view);
    ASSERT_TRUE(RunUntil([&] { return events.finishes.size() == 4; }));

    // Five navigation events against four finishes: the initial load, two link clicks, back, and
    // reload. Only the blocked click is missing from the finishes.
    std::vector<std::pair<int, std::string>> seen;
    for (const auto& n : events.navigations) seen.emplace_back(n.type, n.url);
    EXPECT_THAT(seen,
                ElementsAre(std::pair(int{WKE_NAVIGATION_TYPE_OTHER}, server_.Url("/nav")),
                            std::pair(int{WKE_NAVIGATION_TYPE_LINK_CLICK}, server_.Url("/blocked")),
                            std::pair(int{WKE_NAVIGATION_TYPE_LINK_CLICK}, server_.Url("/allowed")),
                            std::pair(int{WKE_NAVIGATION_TYPE_BACK_FORWARD}, server_.Url("/nav")),
                            std::pair(int{WKE_NAVIGATION_TYPE_RELOAD}, server_.Url("/nav"))));
    // The cancelled navigation never reached the server.
    EXPECT_EQ(server_.Hits("/blocked"), 0);
    EXPECT_EQ(std::string(wkeGetURL(view)), server_.Url("/nav"));
}

TEST_F(EngineTest, AttachmentIsHandedToTheDownloadEventNotLoadedAsFailure) {
    server_.Page("/dl", "<title>dl</title><a id='file' href='/file.bin'>file</a>");
    server_.Handle("/file.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
        // The Content-Disposition attachment header on a 1000-byte body is what should send this
        // response to the download event rather than into the view.
        response.set_content(std::string(1000, 'z'), "application/octet-stream");
    });
    wkeWebView view = NewView();
    ViewEvents events;
    RecordEvents(view, &events);

    ASSERT_TRUE(LoadAndWait(view, server_.Url("/dl")));
    Eval(view, "document.getElementById('file').click()");
    ASSERT_TRUE(RunUntil([&] { return !events.downloads.empty(); }));
    // The extra 300 ms gives any late finish event time to arrive, so the loop below would see a
    // failed one.
    RunFor(300);

    EXPECT_THAT(events.downloads, ElementsAre(server_.Url("/file.bin")));
    for (const auto& finish : events.finishes) EXPECT_NE(finish.result, WKE_LOADING_FAILED);
    // The view stays on the page that held the link.
    EXPECT_EQ(std::string(wkeGetURL(view)), server_.Url("/dl"));
}

// Both alerts run inline while the page is parsed, before the load finishes. So once LoadAndWait
// returns, the callback has seen both, in order and with the non-ASCII text intact.
TEST_F(EngineTest, AlertGoesToTheCallbackInsteadOfADialog) {
    server_.Page("/alert", "<title>a</title><script>alert('注意 1');alert('two')</script>");
    wkeWebView view = NewView();
    ViewEvents events;
    RecordEvents(view, &events);

    ASSERT_TRUE(LoadAndWait(view, server_.Url("/alert")));

    EXPECT_THAT(events.alerts, ElementsAre("注意 1", "two"));
}

TEST_F(EngineTest, ZoomFactorScalesThePage) {
    server_.Page("/zoom", "<title>zoom</title><body>zoom</body>");
    wkeWebView view = NewView();
    ASSERT_TRUE(LoadAndWait(view, server_.Url("/zoom")));
    double before = std::stod(Eval(view, "window.innerWidth"));
    // A width above 100 CSS pixels makes halving measurable against the 1.0 tolerance below.
    ASSERT_GT(before, 100);

    wkeSetZoomFactor(view, 2.0f);
    EXPECT_FLOAT_EQ(wkeGetZoomFactor(view), 2.0f);
    double after = 0;
    // Zoom reaches the page's layout asynchronously, so innerWidth is polled until it differs from
    // the earlier reading.
    ASSERT_TRUE(RunUntil([&] {
        after = std::stod(Eval(view, "window.innerWidth"));
        return after != before;
    }));
    // innerWidth is in CSS pixels, so doubling the zoom halves it. For example, 800 before becomes
    // about 400 after, within 1.0.
    EXPECT_NEAR(after, before / 2, 1.0);

    // Factors that cannot scale a page are ignored.
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        wkeSetZoomFactor(view, bad);
        EXPECT_FLOAT_EQ(wkeGetZoomFactor(view), 2.0f);
    }
}

// The two views share one web context. Its cache model becomes WEB_BROWSER once any view enables
// the memory cache, and returns to DOCUMENT_VIEWER when no view still wants it.
TEST_F(EngineTest, MemoryCacheIsOnWhileAnyViewWantsIt) {
    wkeWebView first = NewView();
    wkeWebView second = NewView();
    // Here the window handle is the WebKitWebView widget, so WEBKIT_WEB_VIEW can cast it to reach
    // the shared context.
    WebKitWebContext* context =
        webkit_web_view_get_context(WEBKIT_WEB_VIEW(wkeGetWindowHandle(first)));
    EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    wkeSetMemoryCacheEnable(first, true);
    wkeSetMemoryCacheEnable(second, true);
    EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_WEB_BROWSER);
    // The first view still asks for the cache, so one view turning it off does not change the
    // model.
    wkeSetMemoryCacheEnable(second, false);
    EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_WEB_BROWSER);
    // Destroying the first view removes the last request for the cache, which drops the model back
    // to DOCUMENT_VIEWER.
    wkeDestroyWebView(first);
    EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

}  // namespace
}  // namespace lumat::test
