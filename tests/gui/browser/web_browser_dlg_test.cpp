// The web browser dialog in a real window with the real skin and engine: the result text a
// page hands back and when it closes the dialog, the fade on closing, the error page and
// its retry, no new windows, the zoom by DPI and the shared cookie folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_paths.h"
#include "browser/web_browser_dlg.h"
#include "browser/wke_loader.h"
#include "browser/wke_view_host.h"
#include "browser_fixture.h"
#include "gui_support.h"
#include "platform/codepage.h"
#include "ui/plain_dialog.h"

namespace lumat::test {
namespace {

using namespace DuiLib;

// The dialog at a chosen monitor DPI, counting the page's requests for new windows. It takes
// results from pages of the start page's origin.
class TestBrowserDlg : public browser::CWebBrowserDlg {
  public:
    TestBrowserDlg(std::wstring url, int dpi = 96)
        : CWebBrowserDlg(url, browser::TrustedOrigins(url, L"")), dpi_(dpi) {}
    int windowRequests = 0;

    wkeWebView OnWkeCreateView(CWkeWebkitUI* webkit, const wkeNewViewInfo* info) override {
        ++windowRequests;
        return CWebBrowserDlg::OnWkeCreateView(webkit, info);
    }
    CWkeWebkitUI* Browser() {
        CControlUI* ie = m_pm.FindControl(L"ie");
        return ie != nullptr ? static_cast<CWkeWebkitUI*>(ie->GetInterface(L"WkeWebkit")) : nullptr;
    }
    int Step() {
        CControlUI* step = m_pm.FindControl(L"step");
        return step != nullptr
                   ? static_cast<CTabLayoutUI*>(step->GetInterface(L"TabLayout"))->GetCurSel()
                   : -1;
    }
    HWND Open() { return Create(nullptr, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0); }

  protected:
    int MonitorDpi() const override { return dpi_; }

  private:
    int dpi_;
};

// A page that sends each text of `texts` (a JavaScript array) through window.wke.call, one
// every 300 ms after it has loaded, and writes the last reply into its title.
std::string SendingPage(const std::string& texts, const std::string& title = "page") {
    return PageHtml(title, "<script>var texts = " + texts +
                               ";\n"
                               "texts.forEach(function (t, i) {\n"
                               "  setTimeout(function () {\n"
                               "    window.wke.call(t).then(function (r) {\n"
                               "      document.title = 'replied:' + i + ':' + JSON.stringify(r);\n"
                               "    });\n"
                               "  }, 300 * (i + 1));\n"
                               "});</script>");
}

class BrowserDialog : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(browser::InitWkeEngineAndHost(nullptr)); }

    void Serve(const std::string& path, const std::string& html) {
        server.http().Get(path, [html](const httplib::Request&, httplib::Response& res) {
            res.set_content(html, "text/html; charset=utf-8");
        });
    }

    PageServer server;
};

TEST_F(BrowserDialog, APlainTextIsKeptAndTheDialogStaysOpen) {
    Serve("/login.html", SendingPage("['ok']", "扫码登录"));
    TestBrowserDlg dlg(server.Url(L"/login.html"));
    HWND h = dlg.Open();
    ASSERT_NE(h, nullptr);
    dlg.SetCaption(L"微信登录");
    dlg.SetCaption(nullptr);  // changes nothing
    EXPECT_EQ(X11WindowClass(h), "LUMATDialogClass");
    bool inspected = false;
    RunLater(20, [&] {
        // The page got an empty text back.
        ASSERT_TRUE(
            PumpUntil([&] { return PageTitle(dlg.Browser()) == L"replied:0:\"\""; }, 10000));
        EXPECT_EQ(dlg.ResultText(), L"ok");
        Pump(400);
        EXPECT_TRUE(IsWindow(h));
        EXPECT_EQ(dlg.Step(), 0);
        EXPECT_EQ(dlg.GetPaintManager().FindControl(L"caption")->GetText(), L"微信登录");
        SaveScreenshot(h, "dlg_webbrowser");
        inspected = true;
        ClickControl(h, dlg.GetPaintManager(), L"btnClose");
    });
    EXPECT_EQ(dlg.ShowModal(), 1u);
    EXPECT_TRUE(inspected);
    EXPECT_FALSE(IsWindow(h));
    // The result outlives the window.
    EXPECT_EQ(dlg.ResultText(), L"ok");
}

TEST_F(BrowserDialog, AJsonObjectClosesTheDialogWithAFadeAndIsReadExactly) {
    const std::wstring json = LR"({"code":1,"token":"abc","nickname":"张三"})";
    Serve("/qq.html", SendingPage(R"(['ok', '{"code":1,"token":"abc","nickname":"张三"}'])"));
    TestBrowserDlg dlg(server.Url(L"/qq.html"));
    HWND h = dlg.Open();
    ASSERT_NE(h, nullptr);
    bool sawFirst = false, sawFading = false;
    RunLater(10, [&] {
        PumpUntil(
            [&] {
                if (dlg.ResultText() == L"ok")
                    sawFirst = true;
                if (IsWindow(h) && GetWindowOpacity(h) < 255)
                    sawFading = true;
                return !IsWindow(h);
            },
            15000);
    });
    EXPECT_EQ(dlg.ShowModal(), 0u);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(sawFirst);
    // The close request fades the window out before it goes.
    EXPECT_TRUE(sawFading);
    EXPECT_EQ(dlg.ResultText(), json);
}

TEST_F(BrowserDialog, AFailedLoadShowsTheErrorPageAndRetryLoadsTheStartPage) {
    const int port = ClosedPort();
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(port) + L"/msg/";
    TestBrowserDlg dlg(url);
    HWND h = dlg.Open();
    ASSERT_NE(h, nullptr);
    dlg.SetCaption(L"意见反馈");
    std::unique_ptr<PageServer> late;
    bool retried = false;
    RunLater(20, [&] {
        ASSERT_TRUE(PumpUntil([&] { return dlg.Step() == 1; }, 10000));
        SaveScreenshot(h, "dlg_webbrowser_error");
        // The server comes up; retry shows the page.
        late = std::make_unique<PageServer>(port);
        late->Page("/msg/", "意见反馈");
        ClickControl(h, dlg.GetPaintManager(), L"btnRefresh");
        EXPECT_EQ(dlg.Step(), 0);
        ASSERT_TRUE(PumpUntil([&] { return PageTitle(dlg.Browser()) == L"意见反馈"; }, 10000));
        Pump(200);
        EXPECT_EQ(dlg.Step(), 0);
        EXPECT_EQ(dlg.Browser()->GetPageURL(), url);
        retried = true;
        dlg.Close(1);
    });
    EXPECT_EQ(dlg.ShowModal(), 1u);
    EXPECT_TRUE(retried);
    EXPECT_EQ(dlg.ResultText(), L"");
}

TEST_F(BrowserDialog, OnlyATrustedPageHandsBackAResultAndOnlyOnceItIsTheDocument) {
    // The login page sends the view to an authorisation page of another site, which keeps
    // sending a forged result every 100 ms and then sends the view back to the store's
    // callback page, held back by the server. The callback page hands back the real result.
    PageServer foreign("127.0.0.2");
    const std::string forged = R"({"result":1,"openid":"forged"})";
    const std::string real = R"({"result":1,"openid":"real"})";
    Serve("/login.html",
          PageHtml("login", "<script>location.href = " +
                                platform::WideToUtf8(JsQuote(foreign.Url(L"/auth.html"))) +
                                ";</script>"));
    const std::string auth = CallingPage(
        "authorise", forged, false,
        "setTimeout(function () { location.href = " +
            platform::WideToUtf8(JsQuote(server.Url(L"/callback.html"))) + "; }, 800);\n");
    foreign.http().Get("/auth.html", [auth](const httplib::Request&, httplib::Response& res) {
        res.set_content(auth, "text/html; charset=utf-8");
    });
    auto held = ServeHeld(
        server, "/callback.html",
        PageHtml("callback", "<script>window.wke.call(" +
                                 platform::WideToUtf8(JsQuote(platform::Utf8ToWide(real))) +
                                 ");</script>"));
    TestBrowserDlg dlg(server.Url(L"/login.html"));
    HWND h = dlg.Open();
    ASSERT_NE(h, nullptr);
    bool openMeanwhile = false;
    int settledAtHold = 0, settledAtRelease = 0;
    std::wstring resultMeanwhile = L"unset";
    RunLater(20, [&] {
        ASSERT_TRUE(PumpUntil([&] { return held->holding.load(); }, 10000));
        settledAtHold = CallsSettled(dlg.Browser());
        ASSERT_TRUE(PumpUntil([&] { return held->released.load(); }, 10000));
        settledAtRelease = CallsSettled(dlg.Browser());
        openMeanwhile = IsWindow(h);
        resultMeanwhile = dlg.ResultText();
        PumpUntil([&] { return !IsWindow(h); }, 10000);
    });
    dlg.ShowModal();
    // The authorisation page had been calling all along, and none of it was taken.
    EXPECT_GE(settledAtHold, 2);
    EXPECT_GE(settledAtRelease - settledAtHold, 2);
    EXPECT_TRUE(openMeanwhile);
    EXPECT_EQ(resultMeanwhile, L"");
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(dlg.ResultText(), platform::Utf8ToWide(real));
}

TEST_F(BrowserDialog, APageGetsNoNewWindow) {
    // window.open answers null when the engine opened no window for the request.
    Serve("/open.html", PageHtml("opener",
                                 "<script>setTimeout(function () {\n"
                                 "  var w = window.open('/open.html', '_blank');\n"
                                 "  window.wke.call(w === null ? 'none' : 'opened');\n"
                                 "}, 200);</script>"));
    TestBrowserDlg dlg(server.Url(L"/open.html"));
    HWND h = dlg.Open();
    ASSERT_NE(h, nullptr);
    RunLater(20, [&] {
        ASSERT_TRUE(PumpUntil([&] { return !dlg.ResultText().empty(); }, 10000));
        dlg.Close(1);
    });
    dlg.ShowModal();
    EXPECT_EQ(dlg.windowRequests, 1);
    EXPECT_EQ(dlg.ResultText(), L"none");
}

TEST_F(BrowserDialog, PageZoomFollowsTheDialogsDpiRule) {
    struct Case {
        int dpi;
        float zoom;
    } cases[] = {{96, 1.0f}, {120, 1.25f}, {144, 1.2f}, {168, 1.4f}, {180, 1.0f}, {192, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        TestBrowserDlg dlg(L"", c.dpi);
        HWND h = dlg.Open();
        ASSERT_NE(h, nullptr);
        ASSERT_NE(dlg.Browser(), nullptr);
        float zoom =
            browser::WkeCall<&browser::WkeApi::wkeGetZoomFactor>(dlg.Browser()->GetWebView());
        EXPECT_FLOAT_EQ(zoom, c.zoom);
        // Without a start page nothing is loaded.
        EXPECT_EQ(dlg.Browser()->GetPageURL(), L"");
        DestroyWindow(h);
    }
}

TEST_F(BrowserDialog, EscapeTypedInThePageAndTheCloseButtonCloseTheDialog) {
    DesktopLock alone;
    // A text box over the whole page that hands every key it hears to the dialog.
    Serve("/keys.html",
          PageHtml("keys",
                   "<input id='box' style='position:fixed;left:0;top:0;width:100%;"
                   "height:100%;font-size:20px'>\n"
                   "<script>document.getElementById('box').addEventListener('keydown',"
                   " function (e) { window.wke.call('key:' + e.key); });</script>"));
    struct Way {
        const char* name;
        bool escape;
    } ways[] = {{"escape in the page", true}, {"close button", false}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TestBrowserDlg dlg(server.Url(L"/keys.html"));
        HWND h = dlg.Open();
        ASSERT_NE(h, nullptr);
        RunLater(20, [&] {
            ASSERT_TRUE(PumpUntil(
                [&] { return dlg.Browser()->GetReadyDocumentURL() == server.Url(L"/keys.html"); },
                10000));
            ASSERT_TRUE(PumpUntil([&] { return OuterWindowRect(h).right > 0; }));
            Pump(300);
            if (!way.escape) {
                EXPECT_TRUE(RealClickControl(h, dlg.GetPaintManager().FindControl(L"btnClose")));
                return;
            }
            // The page hears its keys first; Escape, which it leaves alone, then closes the
            // dialog.
            ASSERT_TRUE(RealClickControl(h, dlg.Browser()));
            ASSERT_TRUE(PressKey(h, "a"));
            ASSERT_TRUE(PumpUntil([&] { return dlg.ResultText() == L"key:a"; }));
            ASSERT_TRUE(PressKey(h, "Escape"));
        });
        EXPECT_EQ(dlg.ShowModal(), 1u);
        EXPECT_FALSE(IsWindow(h));
        if (way.escape) {
            EXPECT_EQ(dlg.ResultText(), L"key:Escape");
        }
    }
}

TEST_F(BrowserDialog, CookiesLiveInTheDataFolder) {
    TestBrowserDlg dlg(L"");
    HWND h = dlg.Open();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(std::filesystem::exists(app::AppPaths::Get().dataDir / "cookies.sqlite"));
    DestroyWindow(h);
}

}  // namespace
}  // namespace lumat::test
