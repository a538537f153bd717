// The main window with the real engine against a loopback store: the first tab, the tab
// navigation rules, the loading and lost-page screens with retry, maximise and restore, the
// user area, the page zoom, the login hand-over, the customer-service button and the
// handling of the messages its bridge and the login check post.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/login_state.h"
#include "app/language.h"
#include "app/settings.h"
#include "browser/wke_callback.h"
#include "browser/wke_loader.h"
#include "gui_support.h"
#include "mainframe/main_frame.h"
#include "mainframe/user_area.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "store_server.h"
#include "support/temp_env.h"
#include "ui/toast.h"

namespace lumat::mainframe {
namespace {

using DuiLib::CControlUI;
using DuiLib::CWkeWebkitUI;
using test::Pump;
using test::PumpUntil;
using test::Store;

// The main window with the work of later subsystems recorded instead of traced, and the
// monitor DPI of the test's choice.
class TestFrame : public CMainFrame {
  public:
    static TestFrame* Make(int dpi = 0) {
        return static_cast<TestFrame*>(CreateMainFrame(new TestFrame(dpi)));
    }

    int loginRequests = 0;
    int payRequests = 0;
    std::vector<DownloadCommand> downloads;

  protected:
    explicit TestFrame(int dpi) : m_dpi(dpi) {}
    int MonitorDpi() override { return m_dpi != 0 ? m_dpi : CMainFrame::MonitorDpi(); }
    void OnShowLoginRequested() override { ++loginRequests; }
    void OnShowPayRequested() override { ++payRequests; }
    void OnDownloadTemplateRequested(std::unique_ptr<DownloadCommand> command) override {
        if (command)
            downloads.push_back(*command);
    }

  private:
    int m_dpi;
};

// The first page of a window also waits for the engine's processes to start, which takes
// long on a busy machine.
constexpr int kFirstPageMs = 30000;

std::string StoreUrl(const std::string& path) {
    return Store().Base() + path;
}

class MainFrameTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!Store().Running())
            Store().Start();
        Store().ResetCounts();
        platform::RegDeleteValue(platform::Hive::CurrentUser, platform::kLumatKey, app::reg::kAdId);
        account::LoginState::Instance().ClearLogin();
    }

    void TearDown() override {
        if (frame_ != nullptr && CMainFrame::Existing() == frame_)
            frame_->DestroyNow();
        Pump(100);
        DuiLib::ResetQuit();
        EXPECT_EQ(CMainFrame::Existing(), nullptr);
        account::LoginState::Instance().ClearLogin();
        Store().Delay("/ppt.html", 0);
    }

    // Makes the main window, shows it maximised (which raises "windowinit") and waits for
    // the first tab's page to be asked for.
    TestFrame* Open(int dpi = 0) {
        frame_ = TestFrame::Make(dpi);
        if (frame_ == nullptr)
            return nullptr;
        DuiLib::ShowWindow(frame_->GetHWND(), SW_SHOWMAXIMIZED);
        Pump(50);
        return frame_;
    }

    CControlUI* Control(const wchar_t* name) { return frame_->FindControl(name); }
    CWkeWebkitUI* View(const wchar_t* name) {
        CControlUI* control = Control(name);
        return control ? static_cast<CWkeWebkitUI*>(control->GetInterface(L"WkeWebkit")) : nullptr;
    }
    bool Visible(const wchar_t* name) {
        CControlUI* control = Control(name);
        return control != nullptr && control->IsOwnVisible();
    }
    bool Selected(const wchar_t* option) {
        CControlUI* control = Control(option);
        auto* button =
            control ? static_cast<DuiLib::COptionUI*>(control->GetInterface(L"Option")) : nullptr;
        return button != nullptr && button->IsSelected();
    }
    int Page() { return frame_->GetTabSelection(kSwitchLayout); }
    std::string Padding(const wchar_t* name) {
        RECT rc = Control(name)->GetPadding();
        return std::to_string(rc.left) + "," + std::to_string(rc.top) + "," +
               std::to_string(rc.right) + "," + std::to_string(rc.bottom);
    }
    // Waits until the view's page finished loading (the engine reports its address).
    bool WaitForPage(const wchar_t* view, const std::string& url, int timeoutMs = kFirstPageMs) {
        return PumpUntil(
            [&] {
                CWkeWebkitUI* web = View(view);
                return web != nullptr && platform::WideToUtf8(web->GetReadyDocumentURL()) == url;
            },
            timeoutMs);
    }

    std::string RunScript(const wchar_t* view, const std::wstring& script) {
        jsValue value =
            browser::WkeCall<&browser::WkeApi::wkeRunJSW>(View(view)->GetWebView(), script.c_str());
        const wchar_t* text = browser::WkeCall<&browser::WkeApi::jsToStringW>(nullptr, value);
        return text != nullptr ? platform::WideToUtf8(text) : std::string();
    }

    test::DesktopLock desktop_;
    TestFrame* frame_ = nullptr;
};

TEST_F(MainFrameTest, TheWindowIsOnTheScreenBeforeTheEngineLoadsAndThePageGetsTheViewsSize) {
    frame_ = TestFrame::Make();
    ASSERT_NE(frame_, nullptr);
    DuiLib::ShowWindow(frame_->GetHWND(), SW_SHOWMAXIMIZED);
    // "windowinit" has run: the engine waits for the window's first frame, and nothing has
    // been asked of the store.
    EXPECT_EQ(frame_->Bridge(), nullptr);
    EXPECT_FALSE(frame_->HasMadeView(L"web_opt01"));
    EXPECT_FALSE(frame_->HasMadeView(kWebLoginView));
    ASSERT_TRUE(PumpUntil([&] { return frame_->Bridge() != nullptr; }, kFirstPageMs));
    ASSERT_TRUE(WaitForPage(L"web_opt01", StoreUrl("/ppt.html")));
    // The page was read at the size of its view, not at the size of a view not yet placed.
    const RECT& pos = Control(L"web_opt01")->GetPos();
    EXPECT_EQ(RunScript(L"web_opt01", L"String(window.widthAtParse)"),
              std::to_string(pos.right - pos.left));
}

TEST_F(MainFrameTest, WithoutAnAdvertisingIdThePptTabOpensOnItsPage) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(PumpUntil([] { return Store().Count("/ppt.html") >= 1; }, kFirstPageMs));
    EXPECT_EQ(Store().Count("/ppt.html"), 1);
    EXPECT_TRUE(Selected(L"Option01"));
    EXPECT_EQ(Page(), 0);
    ASSERT_TRUE(WaitForPage(L"web_opt01", StoreUrl("/ppt.html")));
    // The hidden view carries the (absent) login to the store's pages.
    EXPECT_TRUE(PumpUntil([] { return Store().Count("/api/public_api/logout") == 1; }));
    // Both views hear their pages through the one bridge.
    ASSERT_NE(frame_->Bridge(), nullptr);
    EXPECT_EQ(View(L"web_opt01")->GetWkeCallback(), frame_->Bridge());
    EXPECT_EQ(View(kWebLoginView)->GetWkeCallback(), frame_->Bridge());
    // Tabs not visited have no page yet.
    for (const wchar_t* view : {L"web_opt02", L"web_opt03", L"web_opt04", L"web_opt05",
                                L"web_opt06", L"web_opt07", L"web_opt08"})
        EXPECT_FALSE(frame_->HasMadeView(view)) << platform::WideToUtf8(view);
    EXPECT_EQ(Store().Count("/"), 0);
    // The first store page's load took the loading screen away.
    EXPECT_TRUE(PumpUntil([&] { return !Visible(kLoadingFrame) && Visible(kSwitchLayout); }));
    Pump(300);
    test::SaveScreenshot(frame_->GetHWND(), "mainframe_store_loaded");
}

TEST_F(MainFrameTest, AdvertisingId57OpensTheRecommendedTabOnTheHomeAddress) {
    platform::RegSetString(platform::Hive::CurrentUser, platform::kLumatKey, app::reg::kAdId,
                           L"57");
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(PumpUntil([] { return Store().Count("/?c=57") >= 1; }, kFirstPageMs));
    EXPECT_EQ(Store().Count("/?c=57"), 1);
    EXPECT_TRUE(Selected(L"Option04"));
    EXPECT_FALSE(Selected(L"Option01"));
    EXPECT_EQ(Page(), 3);
    EXPECT_TRUE(WaitForPage(L"web_opt04", StoreUrl("/?c=57")));
    EXPECT_EQ(Store().Count("/ppt.html"), 0);
    EXPECT_EQ(Store().Count("/"), 0);
}

TEST_F(MainFrameTest, PptSelectedTwiceNavigatesOnceAndDownloadsTwiceNavigatesTwice) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(PumpUntil([] { return Store().Count("/ppt.html") >= 1; }, kFirstPageMs));
    EXPECT_EQ(Store().Count("/ppt.html"), 1);

    frame_->CheckDlgButton(L"Option03", true);
    ASSERT_TRUE(PumpUntil([] { return Store().Count("/word.html") == 1; }, 10000));
    EXPECT_EQ(Page(), 2);
    frame_->CheckDlgButton(L"Option01", true);
    EXPECT_EQ(Page(), 0);
    Pump(800);
    EXPECT_EQ(Store().Count("/ppt.html"), 1);

    const std::string downloads = "/client/user/downloads.html";
    frame_->CheckDlgButton(L"Option06", true);
    ASSERT_TRUE(PumpUntil([&] { return Store().Count(downloads) == 1; }, 10000));
    EXPECT_EQ(Page(), 5);
    // Leaving the tab is no selection of it: nothing is navigated.
    frame_->CheckDlgButton(L"Option03", true);
    Pump(800);
    EXPECT_EQ(Store().Count(downloads), 1);
    EXPECT_EQ(Store().Count("/word.html"), 1);
    frame_->CheckDlgButton(L"Option06", true);
    EXPECT_TRUE(PumpUntil([&] { return Store().Count(downloads) == 2; }, 10000));
    EXPECT_EQ(Page(), 5);
}

TEST_F(MainFrameTest, AFailedLoadShowsTheLostPageAndRetryReloadsTheStore) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(WaitForPage(L"web_opt01", StoreUrl("/ppt.html")));

    Store().Stop();
    frame_->CheckDlgButton(L"Option02", true);
    ASSERT_TRUE(PumpUntil([&] { return Page() == kDisconnectPage; }, 10000));
    EXPECT_TRUE(Visible(kSwitchLayout));
    test::SaveScreenshot(frame_->GetHWND(), "mainframe_lost_page");

    Store().Start();
    Store().ResetCounts();
    ASSERT_TRUE(test::ClickControl(frame_->GetHWND(), frame_->GetPaintManager(), kRetryButton));
    // Back on the tab the user chose, with every store page asked for again.
    EXPECT_EQ(Page(), 1);
    for (const char* target :
         {"/ppt.html", "/excel.html", "/word.html", "/", "/api/public_api/logout"}) {
        EXPECT_TRUE(PumpUntil([&] { return Store().Count(target) == 1; }, 10000)) << target;
    }
    EXPECT_TRUE(WaitForPage(L"web_opt02", StoreUrl("/excel.html")));
    EXPECT_EQ(Page(), 1);
    // Nobody is logged in: the user's own pages are not asked for, and their views are not
    // even made.
    EXPECT_EQ(Store().Count("/client/user/favorites.html"), 0);
    EXPECT_EQ(Store().Count("/client/user/downloads.html"), 0);
    EXPECT_FALSE(frame_->HasMadeView(L"web_opt05"));
    EXPECT_EQ(View(L"web_opt06")->GetWkeCallback(), frame_->Bridge());
}

TEST_F(MainFrameTest, TheLoadingScreenStaysUntilTheFirstStorePageHasLoaded) {
    Store().Delay("/ppt.html", 2500);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Visible(kLoadingFrame) && !Visible(kSwitchLayout); }, 5000));
    Pump(400);
    test::SaveScreenshot(frame_->GetHWND(), "mainframe_loading");
    EXPECT_TRUE(Visible(kLoadingFrame));
    EXPECT_TRUE(
        PumpUntil([&] { return !Visible(kLoadingFrame) && Visible(kSwitchLayout); }, 10000));
    // Later store pages bring it back no more.
    Store().Delay("/ppt.html", 0);
    frame_->CheckDlgButton(L"Option02", true);
    ASSERT_TRUE(WaitForPage(L"web_opt02", StoreUrl("/excel.html")));
    EXPECT_FALSE(Visible(kLoadingFrame));
}

TEST_F(MainFrameTest, RestoringMovesTheScreensToTheCornerAndMaximisingBack) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return DuiLib::IsZoomed(frame_->GetHWND()); }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return Padding(kDisconnectFrame) == "500,200,0,0"; }));
    EXPECT_EQ(Padding(kLoadingFrame), "500,200,0,0");
    EXPECT_TRUE(Visible(L"restorebtn"));
    EXPECT_FALSE(Visible(L"btnMax"));

    frame_->SendMessageW(WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(PumpUntil([&] { return Padding(kDisconnectFrame) == "0,0,0,0"; }, 5000));
    EXPECT_EQ(Padding(kLoadingFrame), "0,0,0,0");
    EXPECT_TRUE(Visible(L"btnMax"));
    EXPECT_FALSE(Visible(L"restorebtn"));

    frame_->SendMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ASSERT_TRUE(PumpUntil([&] { return Padding(kDisconnectFrame) == "500,200,0,0"; }, 5000));
    EXPECT_EQ(Padding(kLoadingFrame), "500,200,0,0");
    EXPECT_TRUE(Visible(L"restorebtn"));
}

TEST_F(MainFrameTest, TheUserAreaShowsTheMeasuredNicknameWithItsLoginIcon) {
    ASSERT_NE(Open(), nullptr);
    // Logged out at start.
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 0);
    EXPECT_EQ(Control(kNameAndServiceLayout)->GetFixedWidthRaw(), 145);
    EXPECT_EQ(Control(kNicknameLayout)->GetFixedWidthRaw(), 80);
    EXPECT_FALSE(Visible(kFavoritesOption));

    auto widthFor = [&](const std::wstring& name, uint32_t type) {
        account::LoginState::Instance().SaveLogin(L"token-1", name, type);
        frame_->SendMessageW(WM_LOGGED_IN, 1, 0);
        return Control(kNicknameLayout)->GetFixedWidthRaw();
    };
    int shortWidth = widthFor(L"微信用户", 3);
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 1);
    EXPECT_EQ(frame_->GetDlgItemTextW(kNicknameButton), NicknameMarkup(L"微信用户"));
    auto* nickname =
        static_cast<DuiLib::CButtonUI*>(Control(kNicknameButton)->GetInterface(L"Button"));
    EXPECT_EQ(nickname->GetNormalImage(), NicknameButtonImages(L"pic_login_wechat").normal);
    EXPECT_EQ(nickname->GetHotImage(), NicknameButtonImages(L"pic_login_wechat").hot);
    EXPECT_EQ(nickname->GetPushedImage(), NicknameButtonImages(L"pic_login_wechat").pushed);
    EXPECT_EQ(Control(kNameAndServiceLayout)->GetFixedWidthRaw(), shortWidth + 65);
    EXPECT_TRUE(Visible(kFavoritesOption));
    EXPECT_TRUE(Visible(kDownloadsOption));
    // Four CJK characters in a 13-pixel font: some 52 pixels, plus the 46 around them.
    EXPECT_GT(shortWidth, 46 + 40);
    EXPECT_LT(shortWidth, 46 + 80);
    Pump(200);
    test::SaveScreenshot(frame_->GetHWND(), "mainframe_user_area");

    // A longer name widens the area; the name's button stays within its 190 pixels.
    int longWidth = widthFor(L"13800138000 with a much longer nickname than fits", 2);
    EXPECT_GT(longWidth, shortWidth + 150);
    EXPECT_EQ(nickname->GetNormalImage(), NicknameButtonImages(L"pic_login_qq").normal);
    frame_->GetPaintManager().UpdateLayout();
    const RECT& pos = Control(kNicknameButton)->GetPos();
    EXPECT_LE(pos.right - pos.left, frame_->GetPaintManager().GetDPIObj()->Scale(190));
    EXPECT_GT(pos.right - pos.left, 0);

    widthFor(L"13800138000", 1);
    EXPECT_EQ(nickname->GetNormalImage(), NicknameButtonImages(L"pic_login_tel").normal);

    // The login check's answer for a user who is no longer logged in.
    frame_->SendMessageW(WM_USERINFO_READY, 0, 0);
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 0);
    EXPECT_EQ(Control(kNameAndServiceLayout)->GetFixedWidthRaw(), 145);
    EXPECT_EQ(Control(kNicknameLayout)->GetFixedWidthRaw(), 80);
    EXPECT_EQ(frame_->GetDlgItemTextW(kNicknameButton), L"");
}

TEST_F(MainFrameTest, TheLoginChecksMessagesDisableTheLoginButtonAndShowTheForcedLogout) {
    ASSERT_NE(Open(), nullptr);
    HWND window = frame_->GetHWND();
    DuiLib::PostMessageW(window, WM_LOGIN_BUTTON_STATE, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return !Control(kLoginButton)->IsEnabled(); }));
    DuiLib::PostMessageW(window, WM_LOGIN_BUTTON_STATE, 1, 0);
    EXPECT_TRUE(PumpUntil([&] { return Control(kLoginButton)->IsEnabled(); }));

    const std::wstring notice = app::Text(L"ForceLogout");
    ASSERT_FALSE(notice.empty());
    DuiLib::PostMessageW(window, WM_FORCE_LOGOUT, 0, 0);
    ASSERT_TRUE(PumpUntil([] { return ui::CToast::Instance() != nullptr; }));
    EXPECT_TRUE(PumpUntil([&] { return ui::CToast::Instance()->CurrentText() == notice; }));
}

TEST_F(MainFrameTest, TheLoginCheckStartsOnlyWithASavedLoginAndLogsOutAFailedOne) {
    // The API server of these tests answers nobody: the check fails and clears the login,
    // telling the window that nobody is logged in.
    account::LoginState::Instance().SaveLogin(L"stale-token", L"someone", 1);
    ASSERT_NE(Open(), nullptr);
    EXPECT_TRUE(PumpUntil([] { return account::LoginState::Instance().Token().empty(); }, 20000));
    EXPECT_TRUE(PumpUntil([&] { return Control(kLoginButton)->IsEnabled(); }, 5000));
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 0);
    // The hidden view had carried the saved login to the store's pages at start.
    EXPECT_TRUE(PumpUntil(
        [] { return Store().Count("/api/user/refreshWebLogin?X-token=stale-token") == 1; }));
}

TEST_F(MainFrameTest, PageZoomFollowsTheMainWindowsDpiRule) {
    struct Case {
        int dpi;
        float zoom;
    };
    for (Case c :
         {Case{96, 1.0f}, Case{120, 1.25f}, Case{144, 1.0f}, Case{180, 1.5f}, Case{192, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << "DPI " << c.dpi);
        ASSERT_NE(Open(c.dpi), nullptr);
        ASSERT_TRUE(PumpUntil([] { return Store().Count("/ppt.html") >= 1; }, kFirstPageMs));
        wkeWebView view = View(L"web_opt01")->GetWebView();
        EXPECT_FLOAT_EQ(browser::WkeCall<&browser::WkeApi::wkeGetZoomFactor>(view), c.zoom);
        frame_->DestroyNow();
        Pump(100);
        DuiLib::ResetQuit();
        frame_ = nullptr;
        Store().ResetCounts();
    }
}

TEST_F(MainFrameTest, RefreshWebLoginCarriesTheTokenToTheStoresPages) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(PumpUntil([] { return Store().Count("/api/public_api/logout") == 1; }, 10000));
    account::LoginState::Instance().SaveLogin(L"abc123", L"someone", 1);
    frame_->SendMessageW(WM_REFRESH_WEB_LOGIN, 0, 0);
    EXPECT_TRUE(PumpUntil(
        [] { return Store().Count("/api/user/refreshWebLogin?X-token=abc123") == 1; }, 10000));
    account::LoginState::Instance().ClearLogin();
    frame_->SendMessageW(WM_REFRESH_WEB_LOGIN, 0, 0);
    EXPECT_TRUE(PumpUntil([] { return Store().Count("/api/public_api/logout") == 2; }, 10000));
}

TEST_F(MainFrameTest, PageCommandsReachTheWindowThroughTheBridge) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(WaitForPage(L"web_opt01", StoreUrl("/ppt.html")));
    wkeWebView view = View(L"web_opt01")->GetWebView();
    auto send = [&](const std::wstring& command) {
        std::wstring script = L"window.wke.call(" + command + L")";
        browser::WkeCall<&browser::WkeApi::wkeRunJSW>(view, script.c_str());
    };
    send(LR"('{"action":"showlogin"}')");
    EXPECT_TRUE(PumpUntil([&] { return frame_->loginRequests == 1; }));
    send(LR"('{"action":"showpay"}')");
    EXPECT_TRUE(PumpUntil([&] { return frame_->payRequests == 1; }));
    send(LR"('{"action":"down","url":"http://x/t/55_x.pptx?v=2","title":"T"}')");
    ASSERT_TRUE(PumpUntil([&] { return frame_->downloads.size() == 1; }));
    EXPECT_EQ(frame_->downloads[0].url, "http://x/t/55_x.pptx?v=2");
    EXPECT_EQ(frame_->downloads[0].title, L"T");

    // The deleted-download notice reloads the downloads page.
    DuiLib::PostMessageW(frame_->GetHWND(), WM_DOWNLOADS_CHANGED, 0, 0);
    EXPECT_TRUE(PumpUntil([] { return Store().Count("/client/user/downloads.html") == 1; }, 10000));
}

TEST_F(MainFrameTest, AShowmsgTextIsShownUnchangedUnderThePromptCaption) {
    ASSERT_NE(Open(), nullptr);
    const std::wstring text = L"余额不足 {b}50%{/b}";
    // The box runs modally inside the window's handling of the message: it is looked at
    // and closed from within its own loop.
    HWND box = nullptr;
    bool seen = false;
    std::function<void()> probe = [&] {
        box = DuiLib::FindWindowW(L"LUMATDialogClass", nullptr);
        if (box == nullptr || !DuiLib::IsWindowVisible(box)) {
            test::RunLater(50, probe);
            return;
        }
        seen = true;
        DuiLib::CPaintManagerUI* pm = DuiLib::GetWindowPaintManager(box);
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(pm->FindControl(L"context")->GetText(), text);
        EXPECT_EQ(pm->FindControl(L"caption")->GetText(), L"提示");
        EXPECT_TRUE(pm->FindControl(L"errorLogo")->IsVisible());
        test::SaveScreenshot(box, "mainframe_showmsg");
        DuiLib::PostMessageW(box, WM_CLOSE, 0, 0);
    };
    test::RunLater(100, probe);
    DuiLib::PostOwnedMessage(frame_->GetHWND(), WM_SHOW_ERROR, 0,
                             std::make_unique<std::wstring>(text));
    EXPECT_TRUE(PumpUntil([&] { return seen && !DuiLib::IsWindow(box); }, 10000));
}

TEST_F(MainFrameTest, CustomerServiceOpensItsPageWithTheDesktopsBrowser) {
    ASSERT_NE(Open(), nullptr);
    std::filesystem::path opened =
        std::filesystem::path(std::getenv("LUMAT_TEST_WORLD")) / "opened.txt";
    std::filesystem::remove(opened);
    frame_->SendNotifyByName(L"btnKefu", L"click");
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(opened); }, 10000));
    Pump(200);
    EXPECT_EQ(test::ReadFile(opened), StoreUrl("/swordfish.html?product_id=2002") + "\n");
}

}  // namespace
}  // namespace lumat::mainframe
