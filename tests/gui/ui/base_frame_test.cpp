// The frame base in real windows: Escape and flag 2, centring, the system close command
// with GuardsLastWindow, owner and child frames, and menus reaching OnTextBlockMessage.

#include "ui/base_frame.h"

#include <gtest/gtest.h>

#include "gui_support.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

using namespace DuiLib;
using ui::CBaseFrame;
using ui::MyBaseFrame;

// The layout is given as inline XML instead of a file name: a 30-pixel caption, a button named
// btnClose and a two-page TabLayout named "tabs", which TabsByNameAndTheDpiTest selects by name.
const wchar_t kFrameLayout[] =
    LR"(<Window size="400,300" caption="0,0,0,30">
  <VerticalLayout bkcolor="#FFFFFFFF">
    <Button name="btnClose" height="30"/>
    <TabLayout name="tabs"><Control/><Control/></TabLayout>
  </VerticalLayout></Window>)";

// Frames delete themselves when their window goes; the flag outlives them.
struct FrameLog {
    // Set by the destructor, so a test can check, after the frame is gone, that destroying its
    // window freed it.
    bool deleted = false;
    // Holds the first string of each OnTextMessage call, in order; the menu tests expect the
    // clicked item's name here.
    std::vector<std::wstring> menuItems;
    // Counts OnTextBlockMessage calls, which shows that a menu click arrives through it before it
    // reaches OnTextMessage.
    int blocks = 0;
};

// A frame that reports into a FrameLog owned by the test. It is made with new because it deletes
// itself when its window is destroyed, and the log must outlive it.
class TestFrame : public MyBaseFrame<1> {
  public:
    explicit TestFrame(FrameLog* log, bool guards = false)
        : MyBaseFrame<1>(0), log_(log), guards_(guards) {}
    ~TestFrame() override { log_->deleted = true; }
    // Decides whether a system close is refused while another guarded frame is visible; one test
    // makes frames with it set and frames without it.
    bool GuardsLastWindow() override { return guards_; }
    void OnTextBlockMessage(WPARAM block) override {
        ++log_->blocks;
        // Forwarded so the base still turns the block into the OnTextMessage call the menu tests
        // record; without it menuItems would stay empty.
        MyBaseFrame<1>::OnTextBlockMessage(block);
    }
    void OnTextMessage(const std::wstring& a, const std::wstring&, const std::wstring&) override {
        log_->menuItems.push_back(a);
    }
    // Passing an owner window makes the new frame owned by it, as the centring and owner/child
    // tests need; with none the frame is top-level.
    HWND Make(HWND owner = nullptr) { return Create(owner, L"frame", WS_OVERLAPPEDWINDOW, 0); }

  protected:
    const wchar_t* GetFrameClassName() const override { return L"LUMATTestFrame"; }
    CStdString GetLayoutFile() const override { return CStdString(kFrameLayout); }

  private:
    FrameLog* log_;
    bool guards_;
};

class Frames : public ::testing::Test {
  protected:
    void TearDown() override {
        // With a null frame and destroy set, the call unregisters and destroys every registered
        // frame, whichever registered frame it is made on.
        CBaseFrame* none = nullptr;
        // Whatever a test left registered goes now.
        if (!CBaseFrame::TopFrames().empty())
            CBaseFrame::TopFrames().front()->UnregisterTopFrame(none, true);
        // Lets the messages posted by those destructions be handled before the next test starts.
        Pump(20);
    }
    TempEnv env;
};

TEST_F(Frames, EscapeClosesWithOneUnlessFlagTwoIsSet) {
    // Held wherever a test types real keys or moves the real pointer.
    DesktopLock alone;
    FrameLog log;
    auto* frame = new TestFrame(&log);
    HWND h = frame->Make();
    ASSERT_NE(h, nullptr);
    // This runs inside the modal loop, since ShowFrameModal does not return until the frame
    // closes. If the key cannot be typed, closing with 1 ends the loop so the test fails instead
    // of hanging.
    RunLater(100, [&] {
        if (!PressKey(h, "Escape")) {
            ADD_FAILURE() << "the key could not be typed";
            frame->CloseFrame(1);
        }
    });
    // Escape closes the frame with code 1, and ShowFrameModal returns that code once the window is
    // gone.
    EXPECT_EQ(frame->ShowFrameModal(), 1u);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(log.deleted);

    FrameLog log2;
    auto* stubborn = new TestFrame(&log2);
    HWND h2 = stubborn->Make();
    // With kFrameNoEscape the same key leaves the window open, so the callback ends the loop with
    // code 5, which is then what ShowFrameModal returns.
    stubborn->AddFrameFlags(ui::kFrameNoEscape);
    RunLater(100, [&] {
        EXPECT_TRUE(PressKey(h2, "Escape"));
        Pump(100);
        EXPECT_TRUE(IsWindow(h2));
        stubborn->CloseFrame(5);
    });
    EXPECT_EQ(stubborn->ShowFrameModal(), 5u);
    EXPECT_TRUE(log2.deleted);
}

TEST_F(Frames, CentringPinsAFrameLargerThanTheWorkAreaToItsLeftAndTop) {
    FrameLog log;
    auto* frame = new TestFrame(&log);
    HWND h = frame->Make();
    const RECT work = GetWorkArea();
    // Both sides exceed the work area, by 400 and 300 pixels, so no position centres the frame
    // inside it; CenterOnOwner pins it to the work area's left and top.
    const int bigW = work.right - work.left + 400, bigH = work.bottom - work.top + 300;
    frame->MoveWindowTo(0, 0, bigW, bigH, SWP_NOZORDER);
    frame->CenterOnOwner();
    RECT rc;
    GetWindowRect(h, &rc);
    EXPECT_EQ(rc.left, work.left);
    EXPECT_EQ(rc.top, work.top);

    // A frame that fits is centred in the work area, integer halves each step.
    frame->MoveWindowTo(0, 0, 401, 301, SWP_NOZORDER);
    frame->CenterOnOwner();
    GetWindowRect(h, &rc);
    // Integer halves: for a work area from 0 to 1920, the left edge is 960 - 401/2 = 960 - 200 =
    // 760.
    EXPECT_EQ(rc.left, (work.left + work.right) / 2 - 401 / 2);
    EXPECT_EQ(rc.top, (work.top + work.bottom) / 2 - 301 / 2);

    // With an owner window, over the owner, kept on the work area.
    FrameLog ownerLog;
    auto* owner = new TestFrame(&ownerLog);
    HWND ho = owner->Make();
    owner->MoveWindowTo(work.right - 100, 100, 300, 300, SWP_NOZORDER);
    FrameLog childLog;
    auto* child = new TestFrame(&childLog);
    HWND hc = child->Make(ho);
    child->MoveWindowTo(0, 0, 100, 50, SWP_NOZORDER);
    // The owner spans work.right-100 to work.right+200, so its centre is work.right+50 and a
    // centred 100-wide child would start at work.right; it is held back to work.right-100.
    // Vertically the owner spans 100 to 400, centre 250, minus 25 gives 225.
    child->CenterOnOwner();
    GetWindowRect(hc, &rc);
    // Centred over the owner it would pass the right edge: it stops there.
    EXPECT_EQ(rc.left, work.right - 100);
    EXPECT_EQ(rc.top, (100 + 400) / 2 - 50 / 2);
    // Destroying the owner window also destroys the window it owns, and the child frame deletes
    // itself with it.
    DestroyWindow(ho);
    EXPECT_TRUE(childLog.deleted);
    frame->DestroyNow();
    EXPECT_TRUE(log.deleted);
}

TEST_F(Frames, SystemCloseIsIgnoredWhileAnotherGuardedFrameIsVisible) {
    FrameLog la, lb;
    auto* a = new TestFrame(&la, /*guards=*/true);
    auto* b = new TestFrame(&lb, /*guards=*/true);
    HWND ha = a->Make(), hb = b->Make();
    // Both frames are registered and shown, the case where a guarded frame refuses the system
    // close.
    a->RegisterTopFrame();
    b->RegisterTopFrame();
    a->ShowWindow(true);
    b->ShowWindow(true);
    SendMessageW(ha, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump(50);
    EXPECT_TRUE(IsWindow(ha)) << "two visible frames: the close is swallowed";

    b->ShowWindow(false);
    SendMessageW(ha, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump(50);
    EXPECT_FALSE(IsWindow(ha)) << "one visible frame: it closes";
    EXPECT_TRUE(la.deleted);
    // Closing a registered frame takes it off TopFrames, which leaves only b.
    EXPECT_EQ(CBaseFrame::TopFrames().size(), 1u);

    // Without the guard, a frame closes whatever else is visible.
    FrameLog lc;
    auto* c = new TestFrame(&lc, /*guards=*/false);
    HWND hc = c->Make();
    c->RegisterTopFrame();
    b->ShowWindow(true);
    c->ShowWindow(true);
    // c does not guard, so it closes even though b is visible too.
    SendMessageW(hc, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump(50);
    EXPECT_FALSE(IsWindow(hc));
    DestroyWindow(hb);
}

TEST_F(Frames, FlagsSwallowCloseOrEverySystemCommand) {
    FrameLog log;
    auto* frame = new TestFrame(&log);
    HWND h = frame->Make();
    frame->ShowWindow(true);
    frame->AddFrameFlags(ui::kFrameSwallowClose);
    SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump(30);
    EXPECT_TRUE(IsWindow(h));
    frame->RemoveFrameFlags(ui::kFrameSwallowClose);
    // AddFrameFlags returns the resulting set, here the initial flags plus the one added.
    EXPECT_EQ(frame->AddFrameFlags(ui::kFrameSwallowSysCommands),
              ui::kFrameInitialFlags | ui::kFrameSwallowSysCommands);
    // kFrameSwallowSysCommands refuses every system command, so neither the minimise nor the close
    // takes effect.
    SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump(100);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(IsIconic(h));
    frame->RemoveFrameFlags(ui::kFrameSwallowSysCommands);
    SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    // No pump is needed: the synchronous SC_CLOSE destroys the window before SendMessageW returns.
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(Frames, AMenuClickReachesOnTextBlockMessageWithTheItemName) {
    DesktopLock alone;
    FrameLog log;
    auto* frame = new TestFrame(&log);
    HWND h = frame->Make();
    frame->ShowWindow(true);
    Pump(50);
    POINT pt{100, 100};
    // Opens the menu from a skin file with its top-left corner at pt, as the rect check below
    // confirms.
    frame->ShowMenu(L"Form_Menu.xml", &pt, 1);
    ASSERT_EQ(CMenuWnd::OpenMenus().size(), 1u);
    CMenuWnd* menu = CMenuWnd::OpenMenus().front();
    HWND hm = menu->GetHWND();
    EXPECT_EQ(GetClassNameW(hm), L"MenuWnd");
    RECT rc;
    GetWindowRect(hm, &rc);
    EXPECT_EQ(rc.left, 100);
    EXPECT_EQ(rc.top, 100);
    SaveScreenshot(hm, "Form_Menu");
    // After this synthetic click, the item's name travels through OnTextBlockMessage, which raises
    // blocks to 1, to OnTextMessage.
    ASSERT_TRUE(ClickControl(hm, menu->GetPaintManager(), L"menuFeedback"));
    EXPECT_TRUE(PumpUntil([&] { return !log.menuItems.empty(); }));
    EXPECT_EQ(log.menuItems, std::vector<std::wstring>{L"menuFeedback"});
    EXPECT_EQ(log.blocks, 1);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hm); }));

    // A new menu replaces the open one; Escape closes it without a click.
    frame->ShowMenu(L"Form_Menu.xml", &pt, 1);
    // Opening a second menu closes the one already open, so OpenMenus still holds one.
    frame->ShowMenu(L"Form_Menu.xml", &pt, 1);
    ASSERT_EQ(CMenuWnd::OpenMenus().size(), 1u);
    HWND hm2 = CMenuWnd::OpenMenus().front()->GetHWND();
    if (!PressKey(hm2, "Escape")) {
        ADD_FAILURE() << "the key could not be typed";
        DestroyWindow(hm2);
    }
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hm2); }));
    // Escape closes the menu without adding an entry, so menuItems still holds only the first
    // click.
    EXPECT_EQ(log.menuItems.size(), 1u);
    DestroyWindow(h);
}

TEST_F(Frames, AMenuClickForAFrameThatWentIsDroppedAndFreed) {
    FrameLog log;
    auto* frame = new TestFrame(&log);
    HWND h = frame->Make();
    frame->ShowWindow(true);
    POINT pt{50, 50};
    frame->ShowMenu(L"Form_Menu.xml", &pt, 1);
    CMenuWnd* menu = CMenuWnd::OpenMenus().front();
    ASSERT_TRUE(ClickControl(menu->GetHWND(), menu->GetPaintManager(), L"menuAbout"));
    // The click is posted; the frame goes before it arrives.
    frame->DestroyNow();
    Pump(100);
    // The posted click is dropped instead of reaching the deleted frame, and the menu goes with
    // it.
    EXPECT_TRUE(log.menuItems.empty());
    EXPECT_TRUE(log.deleted);
    EXPECT_TRUE(CMenuWnd::OpenMenus().empty());
    (void)h;
}

TEST_F(Frames, OwnerAndChildFramesKeepTheirBooks) {
    FrameLog lo, l1, l2;
    auto* owner = new TestFrame(&lo);
    auto* c1 = new TestFrame(&l1);
    auto* c2 = new TestFrame(&l2);
    HWND ho = owner->Make();
    HWND h1 = c1->Make(ho);
    HWND h2 = c2->Make(ho);
    owner->RegisterTopFrame();
    c1->RegisterTopFrame();
    // Only owner and c1 are registered; c2 never is.
    ASSERT_EQ(CBaseFrame::TopFrames().size(), 2u);

    // With adopt true, c1 is taken off the top-level list, which drops the count from 2 to 1.
    owner->AddChildFrame(c1, /*adopt=*/true);
    owner->AddChildFrame(c1, true);  // present already: ignored
    owner->AddChildFrame(nullptr, true);
    // registerAsChild appends c2 after c1 in the owner's list, hence index 1.
    c2->SetOwnerFrame(owner, /*registerAsChild=*/true);
    EXPECT_EQ(owner->GetChildFrames().size(), 2u);
    EXPECT_EQ(c1->GetOwnerFrame(), owner);
    EXPECT_EQ(owner->IndexOfChildFrame(c2), 1);
    // Adopting takes a frame off the top-level list.
    EXPECT_EQ(CBaseFrame::TopFrames().size(), 1u);

    // Flag 4: the owner frame is disabled while the child is shown, enabled again after.
    owner->ShowWindow(true);
    c1->ShowFrame(true);
    EXPECT_FALSE(IsWindowEnabled(ho));
    c1->ShowFrame(false);
    EXPECT_TRUE(IsWindowEnabled(ho));

    // Hiding the owner closes its visible children.
    c2->ShowWindow(true);
    // Hiding the owner closes c2, which is visible; c1 is hidden and stays, which leaves one
    // child.
    owner->ShowWindow(false);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(h2); }));
    EXPECT_EQ(owner->GetChildFrames().size(), 1u);

    // Removing a child clears its owner but keeps its window, so it can be added again.
    owner->RemoveChildFrame(c1);
    EXPECT_EQ(c1->GetOwnerFrame(), nullptr);
    owner->AddChildFrame(c1, true);
    // Destroys each child's window, which deletes each frame, and empties the list.
    owner->DestroyChildFrames();
    EXPECT_FALSE(IsWindow(h1));
    EXPECT_TRUE(l1.deleted);
    EXPECT_TRUE(owner->GetChildFrames().empty());

    // With no frame and destroy set, every registered frame goes.
    owner->UnregisterTopFrame(nullptr, true);
    EXPECT_FALSE(IsWindow(ho));
    EXPECT_TRUE(CBaseFrame::TopFrames().empty());
}

TEST_F(Frames, TabsByNameAndTheDpiTest) {
    FrameLog log;
    auto* frame = new TestFrame(&log);
    HWND h = frame->Make();
    // SelectTab finds the TabLayout by its name; the last argument asks for an animated switch.
    EXPECT_TRUE(frame->SelectTab(1, L"tabs", false));
    EXPECT_EQ(frame->GetTabSelection(L"tabs"), 1);
    // An unknown name fails, and GetTabSelection gives -1 for it.
    EXPECT_FALSE(frame->SelectTab(0, L"notabs", false));
    EXPECT_EQ(frame->GetTabSelection(L"notabs"), -1);
    EXPECT_TRUE(frame->SelectTab(0, L"tabs", true));  // not animated: plain selection
    EXPECT_EQ(frame->GetTabSelection(L"tabs"), 0);
    // IsHighDpi is expected to be true exactly when the main monitor's DPI is at least 168.
    EXPECT_EQ(frame->IsHighDpi(), CBaseFrame::MainMonitorDPI() >= 168);
    DestroyWindow(h);
}

}  // namespace
}  // namespace lumat::test
