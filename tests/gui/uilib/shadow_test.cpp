// Windows on a compositing desktop: the drop shadow in a transparent margin around the
// client area, corners painted transparent, and no margin while maximised. This binary
// brings its own private display with a window manager and a compositor (xcompmgr), so the
// compositor never changes the windows of the other GUI tests.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui_support.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

using namespace DuiLib;

class ShadowWindow : public WindowImplBase {
  protected:
    const wchar_t* GetFrameClassName() const override { return L"UilibShadowWindow"; }
    CStdString GetLayoutFile() const override {
        return CStdString(
            LR"(<Window size="300,200" roundcorner="24,24" showshadow="true" shadowsize="8" sizebox="4,4,4,4">
          <VerticalLayout bkcolor="#FFFFFFFF"/></Window>)");
    }
};

TEST(CompositedWindows, TheShadowLivesInAMarginOutsideTheClientArea) {
    TempEnv env;
    ASSERT_TRUE(DesktopComposites());
    ShadowWindow window;
    HWND h = window.Create(nullptr, L"shadow", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    SetWindowPos(h, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    window.ShowWindow(true);
    ASSERT_TRUE(PumpUntil([&] { return OuterWindowRect(h).right > 0; }));
    Pump(300);

    RECT client, outer = OuterWindowRect(h);
    GetClientRect(h, &client);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 200);
    EXPECT_EQ(outer.right - outer.left, 316);
    EXPECT_EQ(outer.bottom - outer.top, 216);
    RECT rc;
    GetWindowRect(h, &rc);
    EXPECT_EQ(rc.left, outer.left + 8);
    EXPECT_EQ(rc.top, outer.top + 8);

    // On the screen: the shadow darkens the desktop just outside the client area, the
    // client area is white, and its rounded corner lets the desktop through.
    uint32_t desktop = ScreenPixel(outer.left - 20, outer.top - 20);
    uint32_t shadow = ScreenPixel(rc.left - 2, (rc.top + rc.bottom) / 2);
    uint32_t inside = ScreenPixel(rc.left + 150, rc.top + 100);
    uint32_t corner = ScreenPixel(rc.left + 1, rc.top + 1);
    EXPECT_EQ(inside & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_LT(shadow & 0xFF, desktop & 0xFF) << std::hex << shadow << " vs " << desktop;
    EXPECT_NE(corner & 0xFFFFFF, 0xFFFFFFu) << std::hex << corner;
    SaveScreenshot(GetDesktopWindow(), "composited_shadow");

    // Maximised: no margin, the client area is the work area.
    ShowWindow(h, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(PumpUntil([&] { return IsZoomed(h); }));
    RECT work = GetWorkArea();
    EXPECT_TRUE(PumpUntil([&] {
        GetClientRect(h, &client);
        return client.right == work.right - work.left && client.bottom == work.bottom - work.top;
    })) << client.right
        << "x" << client.bottom;
    // Restored: back to 300 by 200 inside the margin.
    ShowWindow(h, SW_RESTORE);
    EXPECT_TRUE(PumpUntil([&] {
        GetClientRect(h, &client);
        RECT o = OuterWindowRect(h);
        return !IsZoomed(h) && client.right == 300 && client.bottom == 200 &&
               o.right - o.left == 316;
    })) << client.right
        << "x" << client.bottom;
    DestroyWindow(h);
}

}  // namespace
}  // namespace lumat::test

int main(int argc, char** argv) {
    // Listing the tests needs no display of its own.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gtest_list_tests")
            return lumat::test::GuiTestMain(argc, argv);
    lumat::test::PrivateDisplay display({"openbox", "xcompmgr"});
    if (!display.Ready()) {
        std::fprintf(stderr, "no private display with a compositor (Xvfb, openbox, xcompmgr)\n");
        return 1;
    }
    return lumat::test::GuiTestMain(argc, argv);
}
