// The main window when the engine library is missing: this program is built without any
// path to node.so, so the loader finds none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/language.h"
#include "gui_support.h"
#include "mainframe/main_frame.h"

namespace lumat::mainframe {
namespace {

struct Shown {
    HWND owner;
    std::wstring text;
    std::wstring title;
    unsigned kind;
};

TEST(MainFrameWithoutEngine, ShowsInitNodeDllFailedAndCloses) {
    test::DesktopLock desktop;
    std::vector<Shown> shown;
    bool bridgeMade = false;
    app::SetMessagePresenter(
        [&](HWND owner, const std::wstring& text, const std::wstring& title, unsigned kind) {
            shown.push_back({owner, text, title, kind});
            if (CMainFrame* frame = CMainFrame::Existing())
                bridgeMade = frame->Bridge() != nullptr;
            return 1;
        });
    std::wstring expected;
    app::Lookup(app::kMessageSection, L"InitNodeDllFailed", L"", expected, 260);
    ASSERT_FALSE(expected.empty());

    DuiLib::ResetQuit();
    CMainFrame* frame = CMainFrame::GetMainFrame();
    ASSERT_NE(frame, nullptr);
    HWND window = frame->GetHWND();
    // The engine is looked for once the window is on screen, not while it is being made.
    EXPECT_TRUE(shown.empty());
    // Shown as start-up shows it, it tells why it cannot run and goes.
    DuiLib::ShowWindow(window, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(test::PumpUntil([&] { return !shown.empty(); }, 10000));
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(shown[0].text, expected);
    EXPECT_EQ(shown[0].kind, 0x10u);
    EXPECT_FALSE(bridgeMade);
    EXPECT_TRUE(test::PumpUntil([&] { return !DuiLib::IsWindow(window); }, 5000));
    EXPECT_TRUE(DuiLib::IsQuitPosted());
    EXPECT_EQ(CMainFrame::Existing(), nullptr);
    EXPECT_EQ(shown.size(), 1u);
    DuiLib::ResetQuit();
    app::SetMessagePresenter(nullptr);
}

}  // namespace
}  // namespace lumat::mainframe
