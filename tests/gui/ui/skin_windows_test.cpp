// Every window of the skin, built from its layout and shown: the layout builds, names the
// controls the client looks up, and a screenshot of it lands in <build>/screenshots/ for
// review. The main window also shows its title-bar behaviour.

#include <gtest/gtest.h>

#include "gui_support.h"
#include "mainframe/main_frame.h"
#include "support/temp_env.h"
#include "ui/plain_dialog.h"

namespace lumat::test {
namespace {

using namespace DuiLib;

// A dialog of any layout of the skin, shown without its modal loop.
class LayoutWindow : public ui::CPlainDialog {
  public:
    // The layout name is moved into the base, so a wide literal becomes the owned name with no
    // second copy.
    explicit LayoutWindow(std::wstring layout) : CPlainDialog(std::move(layout)) {}
};

// Each test of the fixture gets its own TempEnv, which lasts for the whole test body.
class SkinWindows : public ::testing::Test {
  protected:
    TempEnv env;
};

// Each case builds one layout as a popup and checks that it has a root, its named controls, and a
// client width equal to the layout's initial width. It then centres the window, shows it,
// photographs most of them, and destroys it before the next case.
TEST_F(SkinWindows, EveryDialogLayoutBuildsWithItsControlsAndIsPhotographed) {
    struct Case {
        const wchar_t* layout;
        std::vector<const wchar_t*> controls;
    } cases[] = {
        {L"dlg_download", {L"btnClose"}},
        {L"dlg_reg", {L"btnClose"}},
        {L"dlg_pay_buy_web", {L"btnClose"}},
        {L"dlg_show_recommend", {L"btnClose", L"btnCopyCode", L"CopyCodeOK"}},
        {L"dlg_use_recommend", {L"btnClose"}},
        {L"dlg_webbrowser", {L"btnClose", L"caption"}},
        {L"Form_user_info",
         {L"UserInfoLogin", L"UserInfo_Pic", L"UserInfo_defaultPic", L"UserInfoAccount", L"pic_vip",
          L"UserInfoCopyAccount", L"UserInfoUnLogin", L"text_time", L"text_vip", L"UserInfoVip",
          L"btnBuyVIP2", L"btnLogin", L"recommend", L"btn_recommend", L"btn_myrecommend"}},
        {L"dlg_about", {L"LabelVersion", L"labelSite", L"buttonSite", L"CompanyName", L"btnClose"}},
        {L"dlg_message",
         {L"caption", L"context", L"infoLogo", L"errorLogo", L"warnLogo", L"btnYes", L"btnClose"}},
        {L"Toast", {L"toastContent", L"toastLayout"}},
    };
    for (const Case& c : cases) {
        LayoutWindow window(c.layout);
        HWND h = window.Create(nullptr, L"", WS_POPUP, 0);
        ASSERT_NE(h, nullptr);
        CPaintManagerUI& pm = window.GetPaintManager();
        ASSERT_NE(pm.GetRoot(), nullptr) << std::wstring(c.layout).size();
        // A missing control is a non-fatal failure, so every absent name of a layout is reported
        // and the loop goes on. Names are narrowed character by character, which reads correctly
        // only for ASCII names like these.
        for (const wchar_t* name : c.controls)
            EXPECT_NE(pm.FindControl(name), nullptr)
                << "layout " << std::string(c.layout, c.layout + std::wcslen(c.layout)) << " lacks "
                << std::string(name, name + std::wcslen(name));
        SIZE size = pm.GetInitSize();
        EXPECT_GT(size.cx, 0);
        RECT rc;
        GetClientRect(h, &rc);
        // With no frame, the client width must equal the layout's initial width: a layout
        // declaring 400 wide must give rc.right 400, since rc.left is 0.
        EXPECT_EQ(rc.right, size.cx);
        window.CenterWindow();
        window.ShowWindow(true);
        // The windows the client fills itself (message box, about box, toast) are
        // photographed by their own tests, filled.
        std::wstring name = c.layout;
        if (name != L"dlg_message" && name != L"dlg_about" && name != L"Toast") {
            EXPECT_TRUE(SaveScreenshot(h, std::string(name.begin(), name.end())));
        }
        // Each window is destroyed within its own iteration, so only one layout window is alive at
        // a time.
        DestroyWindow(h);
    }
}

// Drives the single main frame through maximise, restore, maximise again, the menu's about box and
// close. In each state it checks which title-bar buttons show, together with the window's title,
// class and client size. DesktopLock keeps other tests off the shared display meanwhile.
TEST_F(SkinWindows, TheMainWindowHasItsNameTitleBarAndEmptyContent) {
    DesktopLock alone;
    mainframe::CMainFrame* frame = mainframe::CMainFrame::GetMainFrame();
    ASSERT_NE(frame, nullptr);
    // A second GetMainFrame call must return the same frame, not build another.
    EXPECT_EQ(mainframe::CMainFrame::GetMainFrame(), frame);
    HWND h = frame->GetHWND();
    EXPECT_EQ(GetWindowTextW(h), L"Lumat模板");
    RECT rc;
    GetClientRect(h, &rc);
    // 870 by 578 is the client size before any centring or maximising changes the window.
    EXPECT_EQ(rc.right, 870);
    EXPECT_EQ(rc.bottom, 578);
    frame->CenterOnOwner();
    ShowWindow(h, SW_SHOWMAXIMIZED);
    // Maximising goes through the window manager and is not immediate, so the loop is pumped until
    // IsZoomed reports it.
    ASSERT_TRUE(PumpUntil([&] { return IsZoomed(h); }));
    EXPECT_EQ(X11WindowClass(h), "LUMATWindowClass");
    EXPECT_EQ(X11WindowTitle(h), "Lumat模板");
    CPaintManagerUI* pm = GetWindowPaintManager(h);
    ASSERT_NE(pm, nullptr);
    auto shown = [&](const wchar_t* name) {
        CControlUI* c = pm->FindControl(name);
        return c != nullptr && c->IsVisible();
    };
    // The swap of restorebtn and btnMax follows the zoom through the event loop, so it is waited
    // for too.
    EXPECT_TRUE(PumpUntil([&] { return shown(L"restorebtn") && !shown(L"btnMax"); }));
    for (const wchar_t* name : {L"pic_title", L"text_title", L"btnLogin", L"btnKefu", L"btnMenu",
                                L"btnMin", L"btnClose", L"Option01", L"Option08", L"switch"})
        EXPECT_TRUE(shown(name)) << std::wstring(name).size();
    EXPECT_FALSE(shown(L"btnToolBox"));
    EXPECT_FALSE(shown(L"loadingurl_frame"));
    // The result of FindControl is used without a check, so the layout must hold disconnect_frame.
    // Maximised, its left padding is 500; after restoring, the check further down expects 0.
    EXPECT_EQ(pm->FindControl(L"disconnect_frame")->GetPadding().left, 500);
    SaveScreenshot(h, "Form_Main");

    // Restoring shows the maximise button again and moves the lost-page screen to the corner.
    ASSERT_TRUE(ClickControl(h, *pm, L"restorebtn"));
    EXPECT_TRUE(
        PumpUntil([&] { return !IsZoomed(h) && shown(L"btnMax") && !shown(L"restorebtn"); }));
    EXPECT_EQ(pm->FindControl(L"disconnect_frame")->GetPadding().left, 0);
    SaveScreenshot(h, "Form_Main_restored");
    ASSERT_TRUE(ClickControl(h, *pm, L"btnMax"));
    EXPECT_TRUE(PumpUntil([&] { return IsZoomed(h) && shown(L"restorebtn"); }));

    // The menu button opens the menu under itself; "关于我们" opens the about box over the
    // main window.
    ASSERT_TRUE(ClickControl(h, *pm, L"btnMenu"));
    // Exactly one menu must be open after the click; front() is then that menu.
    ASSERT_EQ(CMenuWnd::OpenMenus().size(), 1u);
    CMenuWnd* menu = CMenuWnd::OpenMenus().front();
    RECT button = pm->FindControl(L"btnMenu")->GetPos(), menuRect, main;
    GetWindowRect(menu->GetHWND(), &menuRect);
    GetWindowRect(h, &main);
    // The menu opens 5 pixels below the button's bottom edge: with the window top at 100 and the
    // button's bottom at 40, the menu top must be 145.
    EXPECT_EQ(menuRect.top, main.top + button.bottom + 5);
    bool aboutSeen = false;
    // Queued before menuAbout is clicked, so it runs from whatever loop pumps after that click.
    // After 200 ms it finds the dialog by class, records whether the main window owns it, and
    // clicks its btnClose.
    RunLater(200, [&] {
        HWND about = FindWindowW(L"LUMATDialogClass", nullptr);
        aboutSeen = about != nullptr && GetWindowOwner(about) == h;
        if (CPaintManagerUI* apm = GetWindowPaintManager(about))
            ClickControl(about, apm->FindControl(L"btnClose"));
    });
    ASSERT_TRUE(ClickControl(menu->GetHWND(), menu->GetPaintManager(), L"menuAbout"));
    EXPECT_TRUE(PumpUntil([&] { return aboutSeen; }));
    // A short extra pump lets the closed dialog's window go before the check that no dialog-class
    // window remains.
    Pump(100);
    EXPECT_EQ(FindWindowW(L"LUMATDialogClass", nullptr), nullptr);

    // The close button ends the program's loop and the window.
    ResetQuit();
    ASSERT_TRUE(ClickControl(h, *pm, L"btnClose"));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(h); }));
    EXPECT_TRUE(IsQuitPosted());
    ResetQuit();
    // Once its window is gone, the main frame is no longer reported as existing.
    EXPECT_EQ(mainframe::CMainFrame::Existing(), nullptr);
}

// The table pins the mapping: 120 and 144 keep their value, 168 and above give 192, and 96, 110
// and 160 give 0, the library's default.
TEST(MainWindowDpi, MonitorDpisMapToTheWindowsDpi) {
    struct Case {
        int monitor;
        int window;  // 0: the library's default
    } cases[] = {{96, 0},    {110, 0},   {120, 120}, {144, 144}, {160, 0},
                 {168, 192}, {180, 192}, {192, 192}, {288, 192}};
    for (const Case& c : cases)
        EXPECT_EQ(mainframe::CMainFrame::WindowDpiFor(c.monitor), c.window) << c.monitor;
}

}  // namespace
}  // namespace lumat::test

// Everything is handed to GuiTestMain, which opens the display and the skin before running the
// tests.
int main(int argc, char** argv) {
    return lumat::test::GuiTestMain(argc, argv);
}
