// The main window's account flows with the real engine, a loopback store and an HTTPS store
// API: the title bar's "未登录" opens the panel, the panel's login button runs the login flow
// (the dialog itself is stood in for, so that the flow around it is what is tested), the
// refresh that follows fills the title bar and the panel, and the panel's logout resets
// the tabs. Driven with real X input.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "account/login_state.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "app/settings.h"
#include "gui_support.h"
#include "login/user_info.h"
#include "mainframe/main_frame.h"
#include "mainframe/main_frame_tabs.h"
#include "mainframe/user_area.h"
#include "platform/registry.h"
#include "store_server.h"
#include "support/temp_env.h"
#include "ui/message_dlg.h"
#include "ui/plain_dialog.h"
#include "user_info_world.h"

namespace lumat::mainframe {
namespace {

using DuiLib::CControlUI;
using test::Pump;
using test::PumpUntil;
using test::Store;

// The main window with the login dialog stood in for by a scripted result.
class FlowFrame : public CMainFrame {
  public:
    static FlowFrame* Make() { return static_cast<FlowFrame*>(CreateMainFrame(new FlowFrame)); }
    LoginResult nextLogin;
    int dialogsRun = 0;
    // While "its dialog" runs, a page asks for the login again.
    bool askAgainWhileOpen = false;

  protected:
    LoginResult RunLoginDialog() override {
        ++dialogsRun;
        if (askAgainWhileOpen) {
            PostMessageW(WM_SHOW_LOGIN);
            Pump(300);
        }
        return nextLogin;
    }
};

constexpr char kRecord[] =
    R"({"code":1,"msg":"ok","data":{"id":4711,"user_id":99,"user":"小明同学","level":"黄金会员",)"
    R"("point":35,"invite_code":"INV42","head_pic":"{head_pic}","start_time":"2026-01-01",)"
    R"("stop_time":"2027-01-01"}})";

class UserInfoFlow : public testing::Test {
  protected:
    void SetUp() override {
        if (!Store().Running())
            Store().Start();
        Store().ResetCounts();
        platform::RegDeleteValue(platform::Hive::CurrentUser, platform::kLumatKey, app::reg::kAdId);
        account::LoginState::Instance().ClearLogin();
        picture_ = test::World().dataFolder / "pic_head.jpg";
        std::filesystem::remove(picture_);
        account::LoginState::Instance().SetHeadPicture(picture_);
        test::SetUserInfoReply(kRecord);
        test::SetUserInfoReset(false);
        ui::InstallMessagePresenter();
        frame_ = FlowFrame::Make();
        ASSERT_NE(frame_, nullptr);
        h_ = frame_->GetHWND();
        DuiLib::ShowWindow(h_, SW_SHOWMAXIMIZED);
        ASSERT_TRUE(PumpUntil([&] { return DuiLib::IsZoomed(h_); }, 5000));
        Pump(300);
    }
    void TearDown() override {
        if (login::CUserInfo* panel = login::CUserInfo::Current())
            DuiLib::DestroyWindow(panel->GetHWND());
        if (CMainFrame::Existing() == frame_ && frame_ != nullptr)
            frame_->DestroyNow();
        Pump(100);
        DuiLib::ResetQuit();
        EXPECT_EQ(CMainFrame::Existing(), nullptr);
        account::LoginState::Instance().ClearLogin();
        app::SetMessagePresenter({});
    }

    CControlUI* Control(const wchar_t* name) { return frame_->FindControl(name); }
    bool Shown(const wchar_t* name) {
        CControlUI* control = Control(name);
        return control != nullptr && control->IsOwnVisible();
    }
    bool Selected(const wchar_t* option) {
        auto* button = static_cast<DuiLib::COptionUI*>(Control(option)->GetInterface(L"Option"));
        return button != nullptr && button->IsSelected();
    }
    CControlUI* PanelControl(const wchar_t* name) {
        login::CUserInfo* panel = login::CUserInfo::Current();
        return panel ? panel->PaintManager().FindControl(name) : nullptr;
    }

    // Opens the panel with a real click on a title-bar control.
    login::CUserInfo* OpenPanelFrom(const wchar_t* control) {
        if (!test::RealClickControl(h_, Control(control)))
            return nullptr;
        if (!PumpUntil([] {
                return login::CUserInfo::Current() != nullptr &&
                       test::OuterWindowRect(login::CUserInfo::Current()->GetHWND()).right > 0;
            }))
            return nullptr;
        Pump(150);
        return login::CUserInfo::Current();
    }

    // Closes the next message box that opens (never the panel, which shares its class)
    // from within its own loop, recording its text.
    void CloseNextMessageBox(std::wstring* text, bool* closed) {
        std::function<void()> probe;
        probe = [this, text, closed, probe_ref = &probe_] {
            HWND box = DuiLib::FindWindowW(ui::kDialogClassName, nullptr);
            login::CUserInfo* panel = login::CUserInfo::Current();
            if (box == nullptr || (panel != nullptr && panel->GetHWND() == box) ||
                test::OuterWindowRect(box).right <= 0) {
                test::RunLater(50, *probe_ref);
                return;
            }
            if (DuiLib::CPaintManagerUI* pm = DuiLib::GetWindowPaintManager(box))
                for (const wchar_t* name : {L"context"})
                    if (CControlUI* label = pm->FindControl(name))
                        *text = label->GetText();
            test::SaveScreenshot(box, "user_info_login_success");
            Pump(100);
            test::PressKey(box, "Escape");
            *closed = PumpUntil([&] { return !DuiLib::IsWindow(box); });
            if (!*closed)
                DuiLib::DestroyWindow(box);
        };
        probe_ = probe;
        test::RunLater(50, probe_);
    }

    test::DesktopLock desktop_;
    FlowFrame* frame_ = nullptr;
    HWND h_ = nullptr;
    std::filesystem::path picture_;
    std::function<void()> probe_;
};

TEST_F(UserInfoFlow, LoggingInFromThePanelFillsTheTitleBarAndThePanelAfterTheRefresh) {
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 0);
    ASSERT_NE(OpenPanelFrom(kLoginButton), nullptr);
    test::SaveScreenshot(DuiLib::GetDesktopWindow(), "user_info_flow_panel_logged_out");
    EXPECT_TRUE(PanelControl(L"btnLogin")->IsVisible());

    frame_->nextLogin = {L"jwt-flow-1", L"13800000000", account::kLoginSms};
    int requestsBefore = test::UserInfoRequests();
    int webLoginsBefore = Store().Count("/api/user/refreshWebLogin?X-token=jwt-flow-1");
    std::wstring boxText;
    bool boxClosed = false;
    CloseNextMessageBox(&boxText, &boxClosed);
    ASSERT_TRUE(
        test::RealClickControl(login::CUserInfo::Current()->GetHWND(), PanelControl(L"btnLogin")));
    ASSERT_TRUE(PumpUntil([&] { return boxClosed; }, 10000));
    EXPECT_EQ(frame_->dialogsRun, 1);
    EXPECT_EQ(boxText, L"登录成功！");
    EXPECT_EQ(login::CUserInfo::Current(), nullptr);

    // The login is saved and shown at once with the phone number...
    app::LoginStore& saved = app::LoginStore::Instance();
    EXPECT_EQ(saved.Token(), L"jwt-flow-1");
    EXPECT_EQ(saved.LoginType(), account::kLoginSms);
    EXPECT_TRUE(Shown(kFavoritesOption));
    EXPECT_TRUE(Shown(kDownloadsOption));
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 1);
    EXPECT_TRUE(PumpUntil(
        [&] {
            return Store().Count("/api/user/refreshWebLogin?X-token=jwt-flow-1") > webLoginsBefore;
        },
        10000));

    // ...and the refresh that follows brings the store's record: the nickname in the title
    // bar, the VIP period, the points and the head picture.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return std::wstring(Control(kNicknameButton)->GetText()).find(L"小明同学") !=
                   std::wstring::npos;
        },
        15000));
    EXPECT_EQ(test::UserInfoRequests(), requestsBefore + 1);
    EXPECT_NE(test::LastUserInfoRequest().find("jwt-flow-1"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(picture_));
    EXPECT_EQ(test::ReadFile(picture_), test::HeadPicturePng());
    test::SaveScreenshot(h_, "user_info_flow_logged_in");

    ASSERT_NE(OpenPanelFrom(kNicknameButton), nullptr);
    EXPECT_EQ(std::wstring(PanelControl(L"UserInfoAccount")->GetText()), L"小明同学");
    EXPECT_EQ(std::wstring(PanelControl(L"text_vip")->GetText()), L"黄金会员 积分:35");
    EXPECT_EQ(std::wstring(PanelControl(L"text_time")->GetText()), L"2027-01-01");
    EXPECT_TRUE(PanelControl(L"pic_vip")->IsVisible());
    EXPECT_TRUE(PanelControl(L"UserInfo_Pic")->IsVisible());
    test::SaveScreenshot(DuiLib::GetDesktopWindow(), "user_info_flow_panel_logged_in");
    // The refresh thread ended; the window keeps none running.
    EXPECT_LE(frame_->UserInfoRefreshesKept(), 1u);
}

TEST_F(UserInfoFlow, LoggingOutFromThePanelResetsTheTabsAndHidesTheUserPages) {
    account::LoginState::Instance().SaveLogin(L"jwt-flow-2", L"13900000000", account::kLoginSms);
    test::WriteFile(picture_, test::HeadPicturePng());
    frame_->SendMessageW(WM_LOGGED_IN, 1, 0);
    ASSERT_TRUE(Shown(kDownloadsOption));
    // The user is on "我的下载".
    frame_->CheckDlgButton(kDownloadsOption, true);
    ASSERT_TRUE(PumpUntil([&] { return frame_->GetTabSelection(kSwitchLayout) == 5; }));
    int logoutsBefore = Store().Count("/api/public_api/logout");

    ASSERT_NE(OpenPanelFrom(kNicknameButton), nullptr);
    HWND panel = login::CUserInfo::Current()->GetHWND();
    ASSERT_TRUE(test::RealClickControl(panel, PanelControl(L"UserInfoUnLogin")));
    ASSERT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(panel); }));

    EXPECT_TRUE(account::LoginState::Instance().Token().empty());
    EXPECT_FALSE(account::LoginState::Instance().IsVip());
    EXPECT_FALSE(Shown(kFavoritesOption));
    EXPECT_FALSE(Shown(kDownloadsOption));
    EXPECT_EQ(frame_->GetTabSelection(kSwitchLayout), 0);
    EXPECT_EQ(frame_->Tabs()->RememberedPage(), 0);
    EXPECT_TRUE(Selected(L"Option01"));
    EXPECT_FALSE(Selected(kDownloadsOption));
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 0);
    // The user's picture went with the user.
    EXPECT_FALSE(std::filesystem::exists(picture_));
    EXPECT_TRUE(
        PumpUntil([&] { return Store().Count("/api/public_api/logout") > logoutsBefore; }, 10000));
    test::SaveScreenshot(h_, "user_info_flow_logged_out");
}

TEST_F(UserInfoFlow, ALoginDialogThatEndsWithoutATokenChangesNothing) {
    frame_->nextLogin = {};
    frame_->PostMessageW(WM_SHOW_LOGIN);
    ASSERT_TRUE(PumpUntil([&] { return frame_->dialogsRun == 1; }));
    Pump(300);
    EXPECT_TRUE(account::LoginState::Instance().Token().empty());
    EXPECT_FALSE(Shown(kFavoritesOption));
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 0);
    EXPECT_EQ(frame_->UserInfoRefreshesKept(), 0u);
}

TEST_F(UserInfoFlow, ASecondLoginRequestWhileTheDialogIsOpenOpensNoSecondDialog) {
    frame_->askAgainWhileOpen = true;
    frame_->PostMessageW(WM_SHOW_LOGIN);
    ASSERT_TRUE(PumpUntil([&] { return frame_->dialogsRun >= 1; }));
    Pump(500);
    EXPECT_EQ(frame_->dialogsRun, 1);
    // Once it has closed, the next request opens it again.
    frame_->askAgainWhileOpen = false;
    frame_->PostMessageW(WM_SHOW_LOGIN);
    EXPECT_TRUE(PumpUntil([&] { return frame_->dialogsRun == 2; }));
}

TEST_F(UserInfoFlow, ARefreshThatGetsNoReplyShowsNothingAndLeavesALineInTheErrorLog) {
    test::SetUserInfoReset(true);
    std::filesystem::path errorLog = app::ErrorLogPath();
    std::filesystem::remove(errorLog);
    int requestsBefore = test::UserInfoRequests();
    frame_->nextLogin = {L"jwt-flow-3", L"13700000000", account::kLoginSms};
    std::wstring boxText;
    bool boxClosed = false;
    CloseNextMessageBox(&boxText, &boxClosed);
    frame_->PostMessageW(WM_SHOW_LOGIN);
    ASSERT_TRUE(PumpUntil([&] { return boxClosed; }, 10000));
    EXPECT_EQ(boxText, L"登录成功！");
    ASSERT_TRUE(PumpUntil([&] { return test::UserInfoRequests() > requestsBefore; }, 10000));
    ASSERT_TRUE(PumpUntil(
        [&] {
            return test::ReadFile(errorLog).find("RefreshUserInfo: no reply") != std::string::npos;
        },
        10000))
        << errorLog;
    Pump(500);
    // Nothing is shown for it, and the login and its user area stay as the login left them.
    HWND box = DuiLib::FindWindowW(ui::kDialogClassName, nullptr);
    EXPECT_EQ(box, nullptr);
    EXPECT_EQ(account::LoginState::Instance().Token(), L"jwt-flow-3");
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 1);
    EXPECT_NE(std::wstring(Control(kNicknameButton)->GetText()).find(L"13700000000"),
              std::wstring::npos);
    EXPECT_FALSE(std::filesystem::exists(picture_));
}

TEST_F(UserInfoFlow, AReadyMessageThatALogoutOvertookLeavesTheLoggedOutArea) {
    // A refresh posted its message for a login that was gone by the time it arrived.
    frame_->PostMessageW(WM_USERINFO_READY, 1, 0);
    Pump(300);
    EXPECT_EQ(frame_->GetTabSelection(kUserTabs), 0);
    EXPECT_FALSE(Shown(kFavoritesOption));
}

}  // namespace
}  // namespace lumat::mainframe
