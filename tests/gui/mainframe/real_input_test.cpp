// The main window under a user's hand: real pointer and keys through the X server (XTest),
// never the library's synthetic clicks. The menu opens, highlights and chooses with the
// pointer and closes without a command on a press outside or Escape; Escape typed into a
// page's search box reaches the page and leaves the window open; the title-bar buttons
// answer real clicks.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "account/login_state.h"
#include "app/settings.h"
#include "browser/wke_loader.h"
#include "gui_support.h"
#include "mainframe/main_frame.h"
#include "mainframe/main_frame_tabs.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "store_server.h"
#include "ui/plain_dialog.h"

namespace lumat::mainframe {
namespace {

using DuiLib::CControlUI;
using DuiLib::CMenuWnd;
using DuiLib::CWkeWebkitUI;
using test::Pump;
using test::PumpUntil;
using test::Store;

class InputFrame : public CMainFrame {
  public:
    static InputFrame* Make() { return static_cast<InputFrame*>(CreateMainFrame(new InputFrame)); }
};

// The first page of a window also waits for the engine's processes to start.
constexpr int kFirstPageMs = 30000;

class MainFrameInput : public testing::Test {
  protected:
    void SetUp() override {
        if (!Store().Running())
            Store().Start();
        platform::RegDeleteValue(platform::Hive::CurrentUser, platform::kLumatKey, app::reg::kAdId);
        account::LoginState::Instance().ClearLogin();
        frame_ = InputFrame::Make();
        ASSERT_NE(frame_, nullptr);
        h_ = frame_->GetHWND();
        DuiLib::ShowWindow(h_, SW_SHOWMAXIMIZED);
        ASSERT_TRUE(PumpUntil([&] { return DuiLib::IsZoomed(h_); }, 5000));
        // The pointer goes where the window really is once the window manager has placed it.
        Pump(300);
    }

    void TearDown() override {
        CMenuWnd::DestroyMenu();
        if (CMainFrame::Existing() == frame_ && frame_ != nullptr)
            frame_->DestroyNow();
        Pump(100);
        DuiLib::ResetQuit();
        EXPECT_EQ(CMainFrame::Existing(), nullptr);
    }

    CControlUI* Control(const wchar_t* name) { return frame_->FindControl(name); }
    bool Visible(const wchar_t* name) {
        CControlUI* control = Control(name);
        return control != nullptr && control->IsVisible();
    }
    wkeWebView PageView() {
        auto* web = static_cast<CWkeWebkitUI*>(Control(L"web_opt01")->GetInterface(L"WkeWebkit"));
        return web->GetWebView();
    }
    std::string RunScript(const std::wstring& script) {
        jsValue value = browser::WkeCall<&browser::WkeApi::wkeRunJSW>(PageView(), script.c_str());
        const wchar_t* text = browser::WkeCall<&browser::WkeApi::jsToStringW>(nullptr, value);
        return text != nullptr ? platform::WideToUtf8(text) : std::string();
    }

    // Opens the menu with a real click on its button; null unless it opened and holds the
    // input.
    CMenuWnd* OpenMenu() {
        if (!test::RealClickControl(h_, Control(L"btnMenu")))
            return nullptr;
        if (!PumpUntil([] {
                return CMenuWnd::OpenMenus().size() == 1 &&
                       CMenuWnd::OpenMenus().front()->HoldsInput();
            }))
            return nullptr;
        Pump(50);
        return CMenuWnd::OpenMenus().front();
    }

    test::DesktopLock desktop_;
    InputFrame* frame_ = nullptr;
    HWND h_ = nullptr;
};

TEST_F(MainFrameInput, TheMenuAnswersThePointerAndAboutUsOpensTheAboutBox) {
    CMenuWnd* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    HWND hm = menu->GetHWND();
    CControlUI* about = menu->GetPaintManager().FindControl(L"menuAbout");
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(test::RealMoveOver(hm, about));
    EXPECT_TRUE(PumpUntil([&] { return menu->GetPaintManager().GetHotControl() == about; }));
    auto* button = static_cast<DuiLib::CButtonUI*>(about->GetInterface(L"Button"));
    EXPECT_NE(button->GetButtonState() & DuiLib::UISTATE_HOT, 0u);
    test::SaveScreenshot(DuiLib::GetDesktopWindow(), "mainframe_menu_hot");

    // The about box runs modally inside the click's handling: it is looked for again and
    // again (never waited for here, which would wait under its loop), then looked at and
    // closed with a real Escape from within its own loop.
    bool aboutSeen = false;
    bool aboutClosed = false;
    std::function<void()> probe = [&] {
        HWND box = DuiLib::FindWindowW(ui::kDialogClassName, nullptr);
        if (box == nullptr || test::OuterWindowRect(box).right <= 0) {
            test::RunLater(50, probe);
            return;
        }
        aboutSeen = DuiLib::GetWindowOwner(box) == h_ &&
                    DuiLib::GetWindowPaintManager(box)->FindControl(L"LabelVersion") != nullptr;
        Pump(200);
        EXPECT_TRUE(test::PressKey(box, "Escape"));
        aboutClosed = PumpUntil([&] { return !DuiLib::IsWindow(box); });
        if (!aboutClosed)
            DuiLib::DestroyWindow(box);
    };
    test::RunLater(50, probe);
    ASSERT_TRUE(test::RealClickControl(hm, about));
    EXPECT_TRUE(PumpUntil([&] { return aboutClosed || !DuiLib::IsWindow(hm); }));
    Pump(100);
    EXPECT_TRUE(aboutSeen);
    EXPECT_TRUE(aboutClosed);
    EXPECT_FALSE(DuiLib::IsWindow(hm));
    // Escape closed the box, not the main window.
    EXPECT_TRUE(DuiLib::IsWindow(h_));
    EXPECT_FALSE(DuiLib::IsQuitPosted());
}

TEST_F(MainFrameInput, APressOutsideOrEscapeClosesTheMenuWithoutACommand) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape" : "press outside");
        CMenuWnd* menu = OpenMenu();
        ASSERT_NE(menu, nullptr);
        HWND hm = menu->GetHWND();
        if (escape) {
            ASSERT_TRUE(test::PressKey(hm, "Escape"));
        } else {
            // On the window's own title text, below nothing the menu covers.
            ASSERT_TRUE(test::RealClickControl(h_, Control(L"text_title")));
        }
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(hm); }));
        Pump(300);
        EXPECT_EQ(DuiLib::FindWindowW(ui::kDialogClassName, nullptr), nullptr);
        EXPECT_TRUE(DuiLib::IsWindow(h_));
        EXPECT_FALSE(DuiLib::IsQuitPosted());
    }
}

TEST_F(MainFrameInput, EscapeInAPagesSearchBoxReachesThePageAndTheWindowStays) {
    ASSERT_TRUE(PumpUntil(
        [&] {
            return platform::WideToUtf8(
                       static_cast<CWkeWebkitUI*>(Control(L"web_opt01")->GetInterface(L"WkeWebkit"))
                           ->GetReadyDocumentURL()) == Store().Base() + "/ppt.html";
        },
        kFirstPageMs));
    // The search box's centre on the screen: the view's place in the window plus the box's
    // place in the page (no page zoom at the test display's DPI).
    std::string centre = RunScript(
        L"(function () { var r = document.getElementById('search').getBoundingClientRect();"
        L" return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2); })()");
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(centre.c_str(), "%d,%d", &x, &y), 2) << centre;
    POINT pt{Control(L"web_opt01")->GetPos().left + x, Control(L"web_opt01")->GetPos().top + y};
    DuiLib::ClientToScreen(h_, &pt);
    ASSERT_TRUE(test::RealClick(pt.x, pt.y));
    ASSERT_TRUE(PumpUntil([&] { return RunScript(L"document.activeElement.id") == "search"; }));

    for (const char* key : {"a", "b", "Escape"}) ASSERT_TRUE(test::PressKey(h_, key));
    EXPECT_TRUE(PumpUntil([&] { return RunScript(L"window.keysSeen.join(',')") == "a,b,Escape"; }))
        << RunScript(L"window.keysSeen.join(',')");
    Pump(300);
    EXPECT_TRUE(DuiLib::IsWindow(h_));
    EXPECT_FALSE(DuiLib::IsQuitPosted());

    // Escape with the window's own controls in front: the main window still stays.
    ASSERT_TRUE(test::RealClickControl(h_, Control(L"text_title")));
    ASSERT_TRUE(test::PressKey(h_, "Escape"));
    Pump(300);
    EXPECT_TRUE(DuiLib::IsWindow(h_));
    EXPECT_FALSE(DuiLib::IsQuitPosted());
    EXPECT_EQ(RunScript(L"window.keysSeen.join(',')"), "a,b,Escape");
}

TEST_F(MainFrameInput, TheTitleBarButtonsAnswerRealClicks) {
    ASSERT_TRUE(PumpUntil([&] { return Visible(L"restorebtn"); }));
    ASSERT_TRUE(test::RealClickControl(h_, Control(L"restorebtn")));
    ASSERT_TRUE(PumpUntil([&] { return !DuiLib::IsZoomed(h_) && Visible(L"btnMax"); }, 5000));
    Pump(300);
    ASSERT_TRUE(test::RealClickControl(h_, Control(L"btnMax")));
    ASSERT_TRUE(PumpUntil([&] { return DuiLib::IsZoomed(h_) && Visible(L"restorebtn"); }, 5000));
    Pump(300);
    ASSERT_TRUE(test::RealClickControl(h_, Control(L"btnMin")));
    EXPECT_TRUE(PumpUntil([&] { return DuiLib::IsIconic(h_); }, 5000));
    DuiLib::ShowWindow(h_, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(PumpUntil([&] { return !DuiLib::IsIconic(h_) && DuiLib::IsZoomed(h_); }, 5000));
    Pump(300);
    // The close button ends the window and the program's loop.
    ASSERT_TRUE(test::RealClickControl(h_, Control(L"btnClose")));
    EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h_); }));
    EXPECT_TRUE(DuiLib::IsQuitPosted());
    frame_ = nullptr;
}

}  // namespace
}  // namespace lumat::mainframe
