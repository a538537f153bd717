// The browser control's engine side: every engine event of a view reaches the control's
// callback as its IWkeCallback operation with the event's arguments, the page's call gets
// the callback's reply, a refused navigation does not happen, a callback may destroy the
// very control that raised it, and a click into the page takes the keyboard with it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/wke_view_host.h"
#include "browser_fixture.h"
#include "gui_support.h"
#include "platform/codepage.h"

namespace lumat::test {
namespace {

using namespace DuiLib;

// Writes every operation it receives as one line of text.
class EventLog : public IWkeCallback {
  public:
    // Every operation appends one line here, in arrival order.
    std::vector<std::wstring> lines;
    // Add records a test failure, tagged with the line text, for any operation raised by another
    // control.
    CWkeWebkitUI* expected = nullptr;
    // Runs inside OnWkeJsCall before the reply is chosen. This lets a test act, for example
    // destroy the window, while the engine is still inside the call.
    std::function<void()> onJsCall;

    void OnWkeTitleChanged(CWkeWebkitUI* w, const wchar_t* title) override {
        Add(w, L"title:" + std::wstring(title));
    }
    void OnWkeURLChanged(CWkeWebkitUI* w, const wchar_t* url) override {
        Add(w, L"url:" + std::wstring(url));
    }
    void OnWkeAlertBox(CWkeWebkitUI* w, const wchar_t* message) override {
        Add(w, L"alert:" + std::wstring(message));
    }
    bool OnWkeNavigation(CWkeWebkitUI* w, int type, const wchar_t* url) override {
        Add(w, L"nav:" + std::to_wstring(type) + L":" + url);
        return std::wstring(url).find(L"blocked") == std::wstring::npos;
    }
    // Returning null means no new view is made for the request.
    wkeWebView OnWkeCreateView(CWkeWebkitUI* w, const wkeNewViewInfo* info) override {
        Add(w, info != nullptr ? L"create" : L"create:null");
        return nullptr;
    }
    void OnWkeDocumentReady(CWkeWebkitUI* w) override { Add(w, L"ready"); }
    // A non-empty reason is logged only as the word reason, so tests can match
    // finish:<url>:1:reason without depending on the engine's wording.
    void OnWkeLoadingFinish(CWkeWebkitUI* w, const wchar_t* url, int result,
                            const wchar_t* reason) override {
        Add(w, L"finish:" + std::wstring(url) + L":" + std::to_wstring(result) + L":" +
                   (std::wstring(reason).empty() ? L"" : L"reason"));
    }
    // Parameters are joined with |, so a call with only a text logs js:bye||. The text silent
    // returns no reply, which the page sees as null; any other text t is answered with 答复:t.
    std::optional<std::wstring> OnWkeJsCall(CWkeWebkitUI* w, const wchar_t* text,
                                            const wchar_t* param1, const wchar_t* param2) override {
        Add(w, L"js:" + std::wstring(text) + L"|" + param1 + L"|" + param2);
        if (onJsCall)
            onJsCall();
        if (std::wstring(text) == L"silent")
            return std::nullopt;
        return L"答复:" + std::wstring(text);
    }
    // The URL arrives as UTF-8 and is widened for the log; returning false declines the download.
    bool OnWkeDownload(CWkeWebkitUI* w, const char* url) override {
        Add(w, L"download:" + platform::Utf8ToWide(url));
        return false;
    }

    bool Has(const std::wstring& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Matches lines that start with the prefix, for entries whose tail varies, such as finish:.
    bool HasPrefix(const std::wstring& prefix) const {
        for (const std::wstring& line : lines)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

  private:
    // A wrong sender fails the test, but the line is still stored so later waits behave the same.
    void Add(CWkeWebkitUI* w, std::wstring line) {
        EXPECT_EQ(w, expected) << platform::WideToUtf8(line);
        lines.push_back(std::move(line));
    }
};

class ViewHost : public ::testing::Test {
  protected:
    // log.expected is set before the callback is installed, so the very first event is checked
    // against this control.
    void SetUp() override {
        ASSERT_TRUE(browser::InitWkeEngineAndHost(nullptr));
        owner = window.Open();
        ASSERT_NE(owner, nullptr);
        web = window.Web();
        ASSERT_NE(web, nullptr);
        log.expected = web;
        web->SetWkeCallback(&log);
    }
    // The callback is detached only while the window exists, because a test that destroyed the
    // window took the control with it. The final pump lets pending destruction messages run.
    void TearDown() override {
        if (IsWindow(owner)) {
            web->SetWkeCallback(nullptr);
            DestroyWindow(owner);
        }
        Pump(20);
    }

    // Declared first so it is destroyed last, after the window whose page may still fetch from it.
    PageServer server;
    PageWindow window;
    HWND owner = nullptr;
    CWkeWebkitUI* web = nullptr;
    // Destroyed before window, which is why TearDown detaches it from the control first.
    EventLog log;
};

// A button above a page, to see where the keys go once the page is clicked.
class ButtonAndPageWindow : public WindowImplBase {
  public:
    int clicks = 0;
    // Counts clicks on the button named send; every message still goes on to the base class.
    void Notify(TNotifyUI& msg) override {
        if (msg.sType == L"click" && msg.pSender != nullptr && msg.pSender->GetName() == L"send")
            ++clicks;
        WindowImplBase::Notify(msg);
    }

  protected:
    const wchar_t* GetFrameClassName() const override { return L"LumatBrowserFocusWindow"; }
    // The 40-pixel button sits above the page, so a click at the page's centre cannot hit it.
    CStdString GetLayoutFile() const override {
        return L"<Window size=\"400,300\"><VerticalLayout><Button name=\"send\" height=\"40\" "
               L"bkcolor=\"#FFDDDDDD\"/><WkeWebkit name=\"web\"/></VerticalLayout></Window>";
    }
};

// A click into a page takes the keyboard from a button clicked before: Enter and Space that
// the page hears and leaves alone come back to the window, and must then not press the
// button; the button, clicked again, takes them again.
TEST(BrowserControlFocus, AClickIntoThePageTakesTheKeysFromAButtonClickedBefore) {
    ASSERT_TRUE(browser::InitWkeEngineAndHost(nullptr));
    // ClickPage and the typed keys use the real pointer and keyboard, so the desktop lock is held
    // for the whole test.
    DesktopLock alone;
    PageServer server;
    // Each keydown code is appended to the title, so after both keys it reads k:Enter,Space.
    server.Page("/keys.html", "keys",
                "<script>var codes = [];\n"
                "document.addEventListener('keydown', function (e) {\n"
                "  codes.push(e.code); document.title = 'k:' + codes.join(',');\n"
                "});</script>");
    ButtonAndPageWindow window;
    HWND h = window.Create(nullptr, L"focus", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    const int x0 = 300, y0 = 200;
    // The window is placed at a known screen position, and the test waits until it is shown there
    // before any pointer event.
    SetWindowPos(h, nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    window.ShowWindow(true);
    CControlUI* send = window.GetPaintManager().FindControl(L"send");
    auto* web = CWkeWebkitUI::FromControl(window.GetPaintManager().FindControl(L"web"));
    ASSERT_NE(send, nullptr);
    ASSERT_NE(web, nullptr);
    web->Navigate(server.Url(L"/keys.html").c_str());
    ASSERT_TRUE(PumpUntil([&] { return PageTitle(web) == L"keys"; }, 30000));
    ASSERT_TRUE(PumpUntil([&] {
        RECT rc{};
        GetWindowRect(h, &rc);
        return IsWindowVisible(h) && rc.left == x0 && rc.top == y0;
    }));
    Pump(200);

    // The first real click gives the button focus and makes the count 1.
    ASSERT_TRUE(RealClickControl(h, send));
    ASSERT_TRUE(PumpUntil([&] { return window.clicks == 1; }));
    ASSERT_TRUE(ClickPage(h, web));
    EXPECT_TRUE(PumpUntil([&] { return window.GetPaintManager().GetFocus() == web; }));
    // Both keys must reach the page, and after a 300 ms pause the button count must still be 1.
    for (const char* key : {"Return", "space"}) ASSERT_TRUE(TypeKey(key));
    EXPECT_TRUE(PumpUntil([&] { return PageTitle(web) == L"k:Enter,Space"; }));
    Pump(300);
    EXPECT_EQ(window.clicks, 1);

    // Clicking the button again (count 2) takes the keys back, so Return then presses it a third
    // time.
    ASSERT_TRUE(RealClickControl(h, send));
    ASSERT_TRUE(PumpUntil([&] { return window.clicks == 2; }));
    ASSERT_TRUE(TypeKey("Return"));
    EXPECT_TRUE(PumpUntil([&] { return window.clicks == 3; }));
    DestroyWindow(h);
    Pump(20);
}

TEST_F(ViewHost, EveryEventReachesTheCallbackWithItsArguments) {
    server.Page("/events.html", "事件");
    // Served as an attachment, so navigating to it raises the download operation.
    server.http().Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
        res.set_content(std::string(64, 'x'), "application/octet-stream");
    });
    const std::wstring page = server.Url(L"/events.html");
    web->Navigate(page.c_str());
    // Waits for the load to end, then checks the operations logged before it.
    ASSERT_TRUE(PumpUntil([&] { return log.HasPrefix(L"finish:"); }, 10000));
    EXPECT_TRUE(log.Has(L"nav:5:" + page));  // started by the host: "other"
    EXPECT_TRUE(log.Has(L"url:" + page));
    // The title can be reported just after the load's end.
    EXPECT_TRUE(PumpUntil([&] { return log.Has(L"title:事件"); }));
    EXPECT_TRUE(log.Has(L"ready"));
    // Result 0 with an empty reason marks success; a failed load logs 1:reason instead.
    EXPECT_TRUE(log.Has(L"finish:" + page + L":0:"));
    EXPECT_EQ(web->GetReadyDocumentURL(), page);
    EXPECT_EQ(web->GetPageURL(), page);

    // The page's call: text and both parameters arrive; the reply goes back.
    RunScript(
        web,
        L"window.wke.call('文本', 'p1', 'p2').then(function (r) { document.title = 'r:' + r; })");
    ASSERT_TRUE(PumpUntil([&] { return PageTitle(web) == L"r:答复:文本"; }));
    EXPECT_TRUE(log.Has(L"js:文本|p1|p2"));
    // The text silent makes the callback return nothing, and the page receives null.
    EXPECT_EQ(SendFromPage(web, L"silent"), L"null");

    RunScript(web, L"alert('注意')");
    ASSERT_TRUE(PumpUntil([&] { return log.Has(L"alert:注意"); }));

    // The window.open request reaches OnWkeCreateView with info set, so it is logged as create.
    RunScript(web, L"window.open('/events.html', '_blank')");
    ASSERT_TRUE(PumpUntil([&] { return log.Has(L"create"); }));

    RunScript(web, L"location.href = '/file.bin'");
    ASSERT_TRUE(PumpUntil([&] { return log.Has(L"download:" + server.Url(L"/file.bin")); }, 10000));
}

TEST_F(ViewHost, AFailedLoadReportsOneWithAReason) {
    // A port nothing listens on makes the connection fail, so the load ends with result 1 and a
    // reason.
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/";
    web->Navigate(url.c_str());
    ASSERT_TRUE(PumpUntil([&] { return log.HasPrefix(L"finish:"); }, 10000));
    EXPECT_TRUE(log.Has(L"finish:" + url + L":1:reason"));
}

TEST_F(ViewHost, ARefusedNavigationDoesNotHappen) {
    server.Page("/events.html", "start");
    server.Page("/blocked.html", "blocked");
    web->Navigate(server.Url(L"/events.html").c_str());
    ASSERT_TRUE(PumpUntil([&] { return log.HasPrefix(L"finish:"); }, 10000));
    // The script navigation may be reported with type 0 or 5, so either is accepted.
    RunScript(web, L"location.href = '/blocked.html'");
    ASSERT_TRUE(PumpUntil([&] {
        return log.HasPrefix(L"nav:0:" + server.Url(L"/blocked.html")) ||
               log.HasPrefix(L"nav:5:" + server.Url(L"/blocked.html"));
    }));
    // After a pause the title and URL must still be those of the start page.
    Pump(500);
    EXPECT_EQ(PageTitle(web), L"start");
    EXPECT_EQ(web->GetPageURL(), server.Url(L"/events.html"));
}

TEST_F(ViewHost, ACallbackMayDestroyTheControlThatRaisedIt) {
    server.Page("/events.html", "start");
    web->Navigate(server.Url(L"/events.html").c_str());
    ASSERT_TRUE(PumpUntil([&] { return log.HasPrefix(L"finish:"); }, 10000));
    // The window, and with it the control, goes away inside the callback the engine is running.
    log.onJsCall = [&] { DestroyWindow(owner); };
    RunScript(web, L"window.wke.call('bye')");
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(owner); }));
    Pump(300);
    // A call with only a text arrives with both parameters as empty strings.
    EXPECT_TRUE(log.Has(L"js:bye||"));
    // The view went with its control: a new window gets a view of its own.
    PageWindow next;
    ASSERT_NE(next.Open(), nullptr);
    EXPECT_NE(next.Web()->GetWebView(), nullptr);
    DestroyWindow(next.GetHWND());
}

}  // namespace
}  // namespace lumat::test
