// Real GTK windows of the window library under the test display: the handle table and its
// messages, modal loops, timers, input by control name and by real keys and pointer (menus
// among them), the edge that stops exceptions before GLib, and the names other programs see.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

using namespace DuiLib;

constexpr UINT kTestMessage = WM_USER + 77;

// A window whose layout is given as XML text, recording what reaches it.
class TestWindow : public WindowImplBase {
  public:
    explicit TestWindow(std::wstring xml, std::wstring cls = L"UilibTestWindow")
        : xml_(std::move(xml)), cls_(std::move(cls)) {}

    std::vector<std::wstring> notes;
    std::vector<WPARAM> received;
    std::vector<WPARAM> timers;
    std::vector<std::wstring> menuItems;
    int escapes = 0;
    bool* finalFlag = nullptr;
    // Runs when kTestMessage arrives, with its wParam.
    std::function<void(WPARAM)> onTestMessage;

    void Notify(TNotifyUI& msg) override {
        notes.push_back(msg.sType + L":" + (msg.pSender ? msg.pSender->GetName() : CStdString()));
        WindowImplBase::Notify(msg);
    }

  protected:
    const wchar_t* GetFrameClassName() const override { return cls_.c_str(); }
    CStdString GetLayoutFile() const override { return CStdString(xml_); }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        if (msg == kTestMessage) {
            received.push_back(w);
            if (onTestMessage)
                onTestMessage(w);
        }
        if (msg == WM_TIMER)
            timers.push_back(w);
        if (msg == kMenuClickMessage) {
            std::wstring item;
            CPaintManagerUI::ReadTextBlock(reinterpret_cast<const wchar_t*>(w), &item, nullptr,
                                           nullptr);
            menuItems.push_back(item);
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    LRESULT ResponseDefaultKeyEvent(WPARAM key) override {
        if (key == VK_ESCAPE)
            ++escapes;
        return WindowImplBase::ResponseDefaultKeyEvent(key);
    }
    void OnFinalMessage(HWND h) override {
        WindowImplBase::OnFinalMessage(h);
        if (finalFlag != nullptr)
            *finalFlag = true;
    }

  private:
    std::wstring xml_;
    std::wstring cls_;
};

const wchar_t kSimpleLayout[] =
    LR"(<Window size="320,200" caption="0,0,0,30">
  <Font id="0" name="Noto Sans CJK SC" size="12"/>
  <VerticalLayout bkcolor="#FFFFFFFF">
    <HorizontalLayout height="30"><Label name="title" text="标题"/></HorizontalLayout>
    <Button name="ok" text="确定" height="30"/>
    <Button name="off" text="off" height="30" enabled="false"/>
    <Option name="o1" group="g" height="20"/><Option name="o2" group="g" height="20"/>
    <List name="list" height="60"><ListContainerElement name="row0" height="30"><Label name="rowlabel" text="row"/></ListContainerElement><ListContainerElement name="row1" height="30"/></List>
    <Edit name="edit" height="24" maxchar="5" numberonly="true"/>
  </VerticalLayout></Window>)";

// Moves the window to a place of the screen, shows it and waits until the window manager has
// mapped it there: tests that drive the real pointer need to know where the window is.
bool ShowAt(TestWindow& w, int x, int y) {
    HWND h = w.GetHWND();
    SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    w.ShowWindow(true);
    return PumpUntil([&] {
        RECT rc;
        GetWindowRect(h, &rc);
        return IsWindowVisible(h) && rc.left == x && rc.top == y;
    });
}

class UilibWindows : public ::testing::Test {
  protected:
    TempEnv env;
};

TEST_F(UilibWindows, ClassNameAndTitleAreWhatX11Shows) {
    TestWindow w(kSimpleLayout, L"LUMATDialogClass");
    HWND h = w.Create(nullptr, L"Lumat模板", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    w.ShowWindow(true);
    Pump(100);
    EXPECT_EQ(X11WindowClass(h), "LUMATDialogClass");
    EXPECT_EQ(X11WindowTitle(h), "Lumat模板");
    EXPECT_EQ(FindWindowW(L"LUMATDialogClass", nullptr), h);
    EXPECT_EQ(FindWindowW(L"LUMATDialogClass", L"other"), nullptr);
    // The layout's size replaces the size of creation.
    RECT rc;
    ASSERT_TRUE(GetClientRect(h, &rc));
    EXPECT_EQ(rc.right, 320);
    EXPECT_EQ(rc.bottom, 200);
    DestroyWindow(h);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(UilibWindows, WindowInitArrivesOnceOnFirstShow) {
    TestWindow w(kSimpleLayout);
    HWND h = w.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(w.notes.empty());
    w.ShowWindow(true);
    w.ShowWindow(false);
    w.ShowWindow(true);
    EXPECT_EQ(std::count(w.notes.begin(), w.notes.end(), L"windowinit:"), 1);
    DestroyWindow(h);
}

TEST_F(UilibWindows, AMessageForTheFirstFrameArrivesWhenThatFrameIsOnTheScreen) {
    TestWindow w(LR"(<Window size="240,160"><VerticalLayout bkcolor="#FF2060A0"/></Window>)");
    HWND h = w.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(PostAfterFirstFrame(h, kTestMessage, 1));
    // A window that is not shown draws nothing, and the message waits.
    Pump(300);
    EXPECT_TRUE(w.received.empty());

    // When the message comes, the window's colour is what the X server shows to others:
    // the frame has been drawn and sent, not merely asked for.
    uint32_t seen = 0;
    w.onTestMessage = [&](WPARAM) {
        RECT rc{};
        GetWindowRect(h, &rc);
        seen = ScreenPixelSeenFromOutside((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    };
    w.ShowWindow(true);
    ASSERT_TRUE(PumpUntil([&] { return !w.received.empty(); }, 5000));
    EXPECT_EQ(w.received, std::vector<WPARAM>{1});
    EXPECT_EQ(seen, 0x2060A0u);

    // After the first frame the message is posted at once.
    w.onTestMessage = nullptr;
    ASSERT_TRUE(PostAfterFirstFrame(h, kTestMessage, 2));
    EXPECT_TRUE(PumpUntil([&] { return w.received.size() == 2; }));
    DestroyWindow(h);
    EXPECT_FALSE(PostAfterFirstFrame(h, kTestMessage, 3));

    // A window that goes before its first frame takes its waiting messages with it.
    TestWindow never(kSimpleLayout);
    HWND n = never.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_TRUE(PostAfterFirstFrame(n, kTestMessage, 4));
    DestroyWindow(n);
    Pump(100);
    EXPECT_TRUE(never.received.empty());
}

TEST_F(UilibWindows, AnAnimationThatStartsHiddenPlaysOnceShown) {
    // Two frames of 2x2 pixels, red then blue, a tenth of a second each.
    const unsigned char gif[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0xf0, 0x00, 0x00,
        0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00,
        0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32,
        0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x02,
        0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x84, 0x51, 0x00, 0x21, 0xf9, 0x04, 0x00,
        0x0a, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00,
        0x80, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x02, 0x02, 0x84, 0x51, 0x00, 0x3b};
    const std::string file = (env.root() / "two.gif").string();
    WriteFile(file, std::string(reinterpret_cast<const char*>(gif), sizeof gif));
    const std::wstring path(file.begin(), file.end());
    TestWindow w(
        LR"(<Window size="200,120"><VerticalLayout>
      <VerticalLayout name="hidden" visible="false"><GifAnim name="later" height="40" bkimage="file=')" +
        path +
        LR"(' restype='fullpath'"/></VerticalLayout>
      <GifAnim name="now" height="40" bkimage="file=')" +
        path + LR"(' restype='fullpath'"/></VerticalLayout></Window>)");
    HWND h = w.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    auto gifNamed = [&](const wchar_t* name) {
        return static_cast<CGifAnimUI*>(
            w.GetPaintManager().FindControl(name)->GetInterface(L"GifAnim"));
    };
    EXPECT_TRUE(gifNamed(L"now")->IsPlaying());
    EXPECT_FALSE(gifNamed(L"later")->IsPlaying());
    w.GetPaintManager().FindControl(L"hidden")->SetVisible(true);
    EXPECT_TRUE(gifNamed(L"later")->IsPlaying());
    w.GetPaintManager().FindControl(L"hidden")->SetVisible(false);
    EXPECT_FALSE(gifNamed(L"later")->IsPlaying());
    DestroyWindow(h);
}

TEST_F(UilibWindows, ClicksByNameRaiseNotificationsAndDisabledControlsStaySilent) {
    TestWindow w(kSimpleLayout);
    HWND h = w.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    w.ShowWindow(true);
    Pump(50);
    CPaintManagerUI& pm = w.GetPaintManager();
    w.notes.clear();
    ASSERT_TRUE(ClickControl(h, pm, L"ok"));
    ASSERT_TRUE(ClickControl(h, pm, L"off"));
    ASSERT_TRUE(ClickControl(h, pm, L"o2"));
    ASSERT_TRUE(ClickControl(h, pm, L"o1"));
    // A click on the label inside a row reaches the row.
    ASSERT_TRUE(ClickControl(h, pm, L"rowlabel"));
    ASSERT_TRUE(ClickControl(h, pm, L"row1"));
    std::vector<std::wstring> want = {L"click:ok",       L"click:o2",         L"selectchanged:o2",
                                      L"click:o1",       L"selectchanged:o2", L"selectchanged:o1",
                                      L"itemclick:row0", L"itemselect:list",  L"itemclick:row1",
                                      L"itemselect:list"};
    EXPECT_EQ(w.notes, want);
    auto* list = static_cast<CListUI*>(pm.FindControl(L"list")->GetInterface(L"List"));
    EXPECT_EQ(list->GetCurSel(), 1);
    DestroyWindow(h);
}

TEST_F(UilibWindows, RealKeysReachTheEditAndEscapeClosesTheWindow) {
    DesktopLock alone;
    TestWindow w(kSimpleLayout);
    bool finalSeen = false;
    w.finalFlag = &finalSeen;
    HWND h = w.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    w.ShowWindow(true);
    Pump(100);
    CControlUI* edit = w.GetPaintManager().FindControl(L"edit");
    ASSERT_NE(edit, nullptr);
    edit->SetFocus();
    Pump(50);
    // Letters are refused by a number field; the fifth digit is the last one taken.
    for (const char* key : {"1", "a", "2", "3", "4", "5", "6"}) ASSERT_TRUE(PressKey(h, key));
    EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == L"12345"; })) << edit->GetText().size();
    EXPECT_NE(std::find(w.notes.begin(), w.notes.end(), L"textchanged:edit"), w.notes.end());
    ASSERT_TRUE(PressKey(h, "Escape"));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(h); }));
    EXPECT_TRUE(finalSeen);
}

// A button and an edit box, as in a dialog where a code is typed and then sent.
const wchar_t kButtonAndEditLayout[] =
    LR"(<Window size="320,120">
  <Font id="0" name="Noto Sans CJK SC" size="12"/>
  <VerticalLayout bkcolor="#FFFFFFFF" inset="10,10,10,10" childpadding="10">
    <Button name="send" text="send" height="30" bkcolor="#FFDDDDDD"/>
    <Edit name="code" height="30" textpadding="12,7,12,7" bkcolor="#FFF4F4F4"/>
  </VerticalLayout></Window>)";

class UilibKeyboardFocus : public ::testing::Test {
  protected:
    void SetUp() override {
        h_ = w_.Create(nullptr, L"focus", WS_OVERLAPPEDWINDOW, 0);
        ASSERT_NE(h_, nullptr);
        // Clicks are aimed where the window is, so it must have stopped at its place first.
        ASSERT_TRUE(ShowAt(w_, 400, 300));
        Pump(200);
        send_ = w_.GetPaintManager().FindControl(L"send");
        edit_ = w_.GetPaintManager().FindControl(L"code");
        ASSERT_NE(send_, nullptr);
        ASSERT_NE(edit_, nullptr);
    }
    void TearDown() override {
        if (IsWindow(h_))
            DestroyWindow(h_);
    }

    long Count(const wchar_t* note) const {
        return std::count(w_.notes.begin(), w_.notes.end(), note);
    }
    long Clicks() const { return Count(L"click:send"); }

    // Types the keys (X11 names) into whatever has the keyboard, then lets them arrive.
    static void Type(std::initializer_list<const char*> keys) {
        for (const char* key : keys) ASSERT_TRUE(TypeKey(key)) << key;
        Pump(150);
    }

    TempEnv env_;
    DesktopLock alone_;
    TestWindow w_{kButtonAndEditLayout};
    HWND h_ = nullptr;
    CControlUI* send_ = nullptr;
    CControlUI* edit_ = nullptr;
};

// The button keeps the keyboard after a click, so Space and Enter press it again; a click
// into the edit box takes the keyboard from it, so Space and Enter typed there never press
// it (a code typed with a space must not be sent half typed); a click on the button gives it
// the keyboard back.
TEST_F(UilibKeyboardFocus, AClickIntoAnEditTakesTheKeysFromAButtonClickedBefore) {
    ASSERT_TRUE(RealClickControl(h_, send_));
    ASSERT_TRUE(PumpUntil([&] { return Clicks() == 1; }));
    ASSERT_TRUE(PressKey(h_, "space"));
    ASSERT_TRUE(PumpUntil([&] { return Clicks() == 2; }));
    ASSERT_TRUE(PressKey(h_, "Return"));
    ASSERT_TRUE(PumpUntil([&] { return Clicks() == 3; }));

    ASSERT_TRUE(RealClickControl(h_, edit_));
    ASSERT_TRUE(PumpUntil([&] { return edit_->IsFocused(); }));
    EXPECT_EQ(w_.GetPaintManager().GetFocus(), edit_);
    Type({"a", "space", "b"});
    PumpUntil([&] { return edit_->GetText() == L"a b"; });
    EXPECT_EQ(edit_->GetText(), L"a b");
    Type({"Return"});
    EXPECT_TRUE(PumpUntil([&] { return Count(L"return:code") == 1; }));
    Pump(200);
    EXPECT_EQ(Clicks(), 3);
    EXPECT_EQ(edit_->GetText(), L"a b");

    ASSERT_TRUE(RealClickControl(h_, send_));
    ASSERT_TRUE(PumpUntil([&] { return Clicks() == 4; }));
    EXPECT_EQ(w_.GetPaintManager().GetFocus(), send_);
    Type({"space"});
    EXPECT_TRUE(PumpUntil([&] { return Clicks() == 5; }));
    EXPECT_EQ(edit_->GetText(), L"a b");
}

// The edit box's padding around its text is part of the box: a click there gives the
// keyboard to the box, as a click on the text does, and the keys go in.
TEST_F(UilibKeyboardFocus, AClickOnTheEditsPaddingTakesTheKeysToo) {
    ASSERT_TRUE(RealClickControl(h_, send_));
    ASSERT_TRUE(PumpUntil([&] { return Clicks() == 1; }));
    const POINT centre = ScreenCentre(h_, edit_);
    const RECT box = edit_->GetPos();
    // A few pixels inside the box's left edge, beside the native text field.
    ASSERT_TRUE(RealClick(centre.x - (box.right - box.left) / 2 + 4, centre.y));
    ASSERT_TRUE(PumpUntil([&] { return edit_->IsFocused(); }));
    Type({"q", "space", "r"});
    PumpUntil([&] { return edit_->GetText() == L"q r"; });
    EXPECT_EQ(edit_->GetText(), L"q r");
    EXPECT_EQ(Clicks(), 1);
}

// A clicked button is focused (and draws its focused look); hidden, it gives the focus up,
// so Space no longer presses a button the user cannot see.
TEST_F(UilibKeyboardFocus, AHiddenButtonGivesTheFocusUp) {
    ASSERT_TRUE(RealClickControl(h_, send_));
    ASSERT_TRUE(PumpUntil([&] { return Clicks() == 1; }));
    EXPECT_TRUE(send_->IsFocused());
    send_->SetVisible(false);
    EXPECT_FALSE(send_->IsFocused());
    EXPECT_EQ(w_.GetPaintManager().GetFocus(), nullptr);
    ASSERT_TRUE(PressKey(h_, "space"));
    Pump(300);
    EXPECT_EQ(Clicks(), 1);
}

// Tab from the clicked button moves the keyboard on to the edit box; the keys typed there
// then belong to the edit box alone.
TEST_F(UilibKeyboardFocus, TabFromAButtonMovesTheKeysOnToTheEdit) {
    ASSERT_TRUE(RealClickControl(h_, send_));
    ASSERT_TRUE(PumpUntil([&] { return Clicks() == 1; }));
    Type({"Tab"});
    ASSERT_TRUE(PumpUntil([&] { return edit_->IsFocused(); }));
    EXPECT_EQ(w_.GetPaintManager().GetFocus(), edit_);
    Type({"x", "space", "y", "Return"});
    PumpUntil([&] { return edit_->GetText() == L"x y"; });
    EXPECT_EQ(edit_->GetText(), L"x y");
    Pump(200);
    EXPECT_EQ(Clicks(), 1);
}

TEST_F(UilibWindows, ShowModalReturnsTheCloseCodeWhileOtherWindowsKeepTheirMessages) {
    TestWindow other(kSimpleLayout);
    HWND ho = other.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    TestWindow dialog(kSimpleLayout);
    HWND hd = dialog.Create(ho, L"", WS_POPUP, 0);
    ASSERT_TRUE(ho && hd);
    other.ShowWindow(true);
    RunLater(30, [&] {
        EXPECT_FALSE(IsWindowEnabled(ho));  // the owner is disabled while the dialog runs
        PostMessageW(ho, kTestMessage, 5, 0);
        SetTimer(ho, 9, 10);
    });
    RunLater(200, [&] { dialog.Close(42); });
    UINT code = dialog.ShowModal();
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(IsWindow(hd));
    EXPECT_TRUE(IsWindowEnabled(ho));
    EXPECT_EQ(other.received, std::vector<WPARAM>{5});
    EXPECT_FALSE(other.timers.empty());
    EXPECT_TRUE(KillTimer(ho, 9));
    size_t ticks = other.timers.size();
    Pump(60);
    EXPECT_EQ(other.timers.size(), ticks);
    DestroyWindow(ho);
}

TEST_F(UilibWindows, DestroyingAnOwnerDestroysWhatItOwns) {
    TestWindow owner(kSimpleLayout);
    TestWindow owned(kSimpleLayout);
    HWND ho = owner.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    HWND hw = owned.Create(ho, L"", WS_POPUP, 0);
    EXPECT_EQ(GetWindowOwner(hw), ho);
    DestroyWindow(ho);
    EXPECT_FALSE(IsWindow(hw));
    EXPECT_EQ(SendMessageW(hw, kTestMessage, 1, 0), 0);
    EXPECT_FALSE(PostMessageW(hw, kTestMessage, 1, 0));
}

// Records counted as they are made and freed, to see every one freed on every path.
std::atomic<int> g_made{0};
std::atomic<int> g_freed{0};
struct Counted {
    explicit Counted(int v) : value(v) { ++g_made; }
    ~Counted() { ++g_freed; }
    int value;
};

class RecordWindow : public TestWindow {
  public:
    RecordWindow() : TestWindow(kSimpleLayout) {}
    std::vector<int> seen;
    std::unique_ptr<Counted> kept;
    bool keepNext = false;

  protected:
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        if (msg == kTestMessage) {
            seen.push_back(reinterpret_cast<Counted*>(l)->value);
            if (keepNext) {
                kept = TakeMessageRecord<Counted>(l);
                keepNext = false;
            }
        }
        return TestWindow::HandleCustomMessage(msg, w, l, handled);
    }
};

TEST_F(UilibWindows, RecordsPostedFromAWorkerAreFreedWhetherDeliveredOrDropped) {
    g_made = g_freed = 0;
    auto* window = new RecordWindow;
    HWND h = window->Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    std::atomic<bool> go{false};
    std::atomic<int> accepted{0};
    constexpr int kPosts = 2000;
    std::thread worker([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kPosts; ++i)
            if (PostOwnedMessage(h, kTestMessage, 0, std::make_unique<Counted>(i)))
                ++accepted;
    });
    go = true;
    // Part of the messages arrive; then the window goes while the worker still posts.
    PumpUntil([&] { return window->seen.size() >= 50; }, 5000);
    size_t seenBefore = window->seen.size();
    delete window;
    EXPECT_FALSE(IsWindow(h));
    worker.join();
    Pump(100);
    EXPECT_EQ(g_made.load(), kPosts);
    EXPECT_EQ(g_freed.load(), kPosts);
    EXPECT_GE(seenBefore, 50u);
    EXPECT_LE(static_cast<int>(seenBefore), accepted.load());
}

TEST_F(UilibWindows, AWorkerCannotSendOnlyPost) {
    TestWindow window(kSimpleLayout);
    HWND h = window.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    LRESULT sent = -1;
    bool posted = false;
    std::thread worker([&] {
        sent = SendMessageW(h, kTestMessage, 1, 0);
        posted = PostMessageW(h, kTestMessage, 2, 0);
    });
    worker.join();
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(posted);
    EXPECT_TRUE(PumpUntil([&] { return !window.received.empty(); }));
    EXPECT_EQ(window.received, std::vector<WPARAM>{2});
    DestroyWindow(h);
}

TEST_F(UilibWindows, TheCaptionMovesTheWindowAndTheBorderResizesIt) {
    DesktopLock alone;
    TestWindow w(
        LR"(<Window size="320,200" caption="0,0,0,30" sizebox="6,6,6,6">
      <VerticalLayout bkcolor="#FFFFFFFF"><HorizontalLayout height="30" bkcolor="#FFEEEEEE"><Label name="title" text="drag me"/>
      <Button name="x" width="30"/></HorizontalLayout><Control/></VerticalLayout></Window>)");
    HWND h = w.Create(nullptr, L"drag", WS_OVERLAPPEDWINDOW, 0);
    // Out of the way of the windows other tests show beside this one.
    const int x0 = 1300, y0 = 650;
    ASSERT_TRUE(ShowAt(w, x0, y0));
    RECT rc;
    // The pointer is driven by xdotool (XTest) while this process keeps its loop running, so
    // the press reaches the window while the button is still down.
    auto drag = [&](int xa, int ya, int xb, int yb) {
        SetForegroundWindow(h);
        Pump(150);
        std::string cmd = "xdotool mousemove --sync " + std::to_string(xa) + " " +
                          std::to_string(ya) + " mousedown 1 sleep 0.2 mousemove --sync " +
                          std::to_string((xa + xb) / 2) + " " + std::to_string((ya + yb) / 2) +
                          " sleep 0.2 mousemove --sync " + std::to_string(xb) + " " +
                          std::to_string(yb) + " sleep 0.2 mouseup 1";
        return RunWhilePumping(cmd);
    };
    // Pressing on the caption's label drags the window along.
    ASSERT_TRUE(drag(x0 + 60, y0 + 15, x0 + 160, y0 + 65));
    EXPECT_TRUE(PumpUntil([&] {
        GetWindowRect(h, &rc);
        return rc.left == x0 + 100 && rc.top == y0 + 50;
    })) << rc.left
        << "," << rc.top;
    // Pressing on a button in the caption does not.
    CControlUI* button = w.GetPaintManager().FindControl(L"x");
    RECT b = button->GetPos();
    ASSERT_TRUE(drag(rc.left + (b.left + b.right) / 2, rc.top + 15, rc.left + 100, rc.top + 100));
    Pump(200);
    GetWindowRect(h, &rc);
    EXPECT_EQ(rc.left, x0 + 100);
    // The size box at the right edge resizes.
    ASSERT_TRUE(drag(rc.right - 2, rc.top + 100, rc.right + 78, rc.top + 100));
    EXPECT_TRUE(PumpUntil([&] {
        GetWindowRect(h, &rc);
        return rc.right - rc.left == 400;
    })) << rc.right - rc.left;
    DestroyWindow(h);
}

TEST_F(UilibWindows, TheWheelScrollsAHorizontalLayoutWhoseChildrenOverflow) {
    DesktopLock alone;
    // Six buttons of 100 and five gaps of 10 in a strip with 300 of inner width: 350 of
    // them are out of view at first, and the last button lies beyond the window's edge.
    TestWindow w(
        LR"(<Window size="320,120">
      <Font id="0" name="Noto Sans CJK SC" size="12"/>
      <VerticalLayout bkcolor="#FFFFFFFF">
        <HorizontalLayout name="strip" height="80" inset="10,10,10,20" childpadding="10" hscrollbar="true">
          <Button name="b0" text="b0" width="100"/><Button name="b1" text="b1" width="100"/>
          <Button name="b2" text="b2" width="100"/><Button name="b3" text="b3" width="100"/>
          <Button name="b4" text="b4" width="100"/><Button name="b5" text="b5" width="100"/>
        </HorizontalLayout>
        <Control/>
      </VerticalLayout></Window>)");
    HWND h = w.Create(nullptr, L"scroll", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    // Out of the way of the windows other tests show beside this one.
    const int x0 = 1300, y0 = 250;
    ASSERT_TRUE(ShowAt(w, x0, y0));
    CPaintManagerUI& pm = w.GetPaintManager();
    auto* strip = dynamic_cast<CHorizontalLayoutUI*>(pm.FindControl(L"strip"));
    ASSERT_NE(strip, nullptr);
    pm.UpdateLayout();
    ASSERT_EQ(strip->GetScrollRange(), 350);
    CControlUI* last = pm.FindControl(L"b5");
    EXPECT_GE(last->GetPos().left, 320);

    // The bar runs along the strip's bottom edge, at its start while nothing is scrolled.
    const RECT area = strip->GetPos();
    const int barY = y0 + area.bottom - 3;
    auto barAt = [&](int x) { return ScreenPixel(x0 + x, barY) != 0xFFFFFF; };
    EXPECT_TRUE(PumpUntil([&] { return barAt(40) && !barAt(280); }));

    // Real wheel turns over the strip, through the X server (XTest), scroll to the end; the
    // count of steps a turn gives is the toolkit's business, so the test turns it until the
    // end is reached.
    SetForegroundWindow(h);
    Pump(150);
    // The X server takes XTest events in order, so each click lands where the pointer was
    // moved just before (mousemove --sync would wait for ever when the pointer is there).
    auto pointer = [&](int x, int y, const std::string& then) {
        return RunWhilePumping("xdotool mousemove " + std::to_string(x0 + x) + " " +
                               std::to_string(y0 + y) + " " + then);
    };
    const int midY = (area.top + area.bottom) / 2;
    ASSERT_TRUE(pointer(160, midY, "click --repeat 12 --delay 30 5"));
    EXPECT_TRUE(PumpUntil([&] { return strip->GetScrollPos() == 350; })) << strip->GetScrollPos();
    EXPECT_EQ(last->GetPos().right, 310);
    EXPECT_LT(pm.FindControl(L"b0")->GetPos().right, 0);
    EXPECT_TRUE(PumpUntil([&] { return !barAt(40) && barAt(280); }));

    // The button that was beyond the edge now takes a real click where it is drawn.
    RECT b = last->GetPos();
    w.notes.clear();
    ASSERT_TRUE(pointer((b.left + b.right) / 2, (b.top + b.bottom) / 2, "click 1"));
    EXPECT_TRUE(PumpUntil(
        [&] { return std::find(w.notes.begin(), w.notes.end(), L"click:b5") != w.notes.end(); }));

    // Turning the wheel up brings the start back into view.
    ASSERT_TRUE(pointer(160, midY, "click --repeat 12 --delay 30 4"));
    EXPECT_TRUE(PumpUntil([&] { return strip->GetScrollPos() == 0; })) << strip->GetScrollPos();
    EXPECT_EQ(pm.FindControl(L"b0")->GetPos().left, 10);
    DestroyWindow(h);
}

TEST_F(UilibWindows, AHandlerMayKeepTheRecord) {
    g_made = g_freed = 0;
    RecordWindow window;
    HWND h = window.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    window.keepNext = true;
    ASSERT_TRUE(PostOwnedMessage(h, kTestMessage, 0, std::make_unique<Counted>(7)));
    ASSERT_TRUE(PostOwnedMessage(h, kTestMessage, 0, std::make_unique<Counted>(8)));
    PumpUntil([&] { return window.seen.size() == 2; });
    ASSERT_NE(window.kept, nullptr);
    EXPECT_EQ(window.kept->value, 7);
    EXPECT_EQ(g_freed.load(), 1);  // the second one, not kept
    window.kept.reset();
    EXPECT_EQ(g_freed.load(), 2);
    DestroyWindow(h);
    // Not a record of the message being handled: nothing to take.
    EXPECT_EQ(TakeMessageRecordRaw(12345), nullptr);
}

TEST_F(UilibWindows, ATextBlockFreedByItsReceiverIsNotFreedAgain) {
    TestWindow window(kSimpleLayout);
    HWND h = window.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    wchar_t* block = CPaintManagerUI::AllocTextBlock(L"menuAbout", L" 关于我们", L"");
    std::wstring a, b, c;
    CPaintManagerUI::ReadTextBlock(block, &a, &b, &c);
    EXPECT_EQ(a, L"menuAbout");
    EXPECT_EQ(b, L" 关于我们");
    EXPECT_EQ(c, L"");
    EXPECT_EQ(block[kTextBlockSecond], L' ');
    // Freeing twice, or a pointer the library never gave, does nothing.
    CPaintManagerUI::DeletePtr(block);
    CPaintManagerUI::DeletePtr(block);
    int local = 0;
    CPaintManagerUI::DeletePtr(&local);
    // Long texts are cut to their fields.
    wchar_t* longBlock = CPaintManagerUI::AllocTextBlock(std::wstring(400, L'x'), L"", L"");
    CPaintManagerUI::ReadTextBlock(longBlock, &a, nullptr, nullptr);
    EXPECT_EQ(a.size(), kTextBlockSecond - 1);
    ASSERT_TRUE(PostMessageWithRecord(h, kTestMessage, reinterpret_cast<WPARAM>(longBlock), 0,
                                      longBlock, &CPaintManagerUI::DeletePtr));
    DestroyWindow(h);  // dropped: the queue frees the block (the leak checker sees it)
    Pump(20);
}

TEST_F(UilibWindows, TheDpiOfAllWindowsScalesNewOnes) {
    CPaintManagerUI::SetAllDPI(144);
    TestWindow w(kSimpleLayout);
    HWND h = w.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    RECT rc;
    GetClientRect(h, &rc);
    EXPECT_EQ(rc.right, 480);
    EXPECT_EQ(rc.bottom, 300);
    EXPECT_EQ(w.GetPaintManager().GetDPI(), 144);
    // From a scale of 1.5 the skin's @2x pictures are drawn, at their 1x size in layout units.
    const TImageInfo* logo = w.GetPaintManager().GetImage(L"images/logo.png", false);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->factor, 2);
    EXPECT_EQ(logo->width, 24);
    CPaintManagerUI::SetAllDPI(96);
    GetClientRect(h, &rc);
    EXPECT_EQ(rc.right, 320);
    logo = w.GetPaintManager().GetImage(L"images/logo.png", false);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->factor, 1);
    EXPECT_EQ(logo->width, 24);
    EXPECT_EQ(w.GetPaintManager().GetImage(L"images/no_such.png", false), nullptr);
    DestroyWindow(h);
}

TEST_F(UilibWindows, AnUnknownControlNameFindsNothingInAWindow) {
    TestWindow w(
        LR"(<Window size="100,100"><VerticalLayout><Gadget name="g"/><Button name="b"/></VerticalLayout></Window>)");
    HWND h = w.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(w.GetPaintManager().FindControl(L"g"), nullptr);
    EXPECT_NE(w.GetPaintManager().FindControl(L"b"), nullptr);
    EXPECT_FALSE(w.SetDlgItemTextW(L"g", L"x"));
    EXPECT_TRUE(w.SetDlgItemTextW(L"b", L"y"));
    EXPECT_EQ(w.GetDlgItemTextW(L"b"), L"y");
    DestroyWindow(h);
}

// Text measuring needs the fonts of the desktop (fontconfig), which is why it is here and not
// among the unit tests.
TEST_F(UilibWindows, TextIsMeasuredAsItIsDrawn) {
    CPaintManagerUI pm;
    CDialogBuilder builder;
    pm.AttachDialog(builder.Create(
        LR"(<Window><Font id="5" name="Noto Sans CJK SC" size="13"/><VerticalLayout/></Window>)",
        nullptr, nullptr, &pm));
    CPaintManagerUI* b = &pm;
    SIZE plain = b->MeasureText(L"张三", 5, 0, DT_SINGLELINE);
    EXPECT_GT(plain.cx, 0);
    EXPECT_GT(plain.cy, 0);
    // Wrapping at a narrow width makes the text taller.
    SIZE wrapped = b->MeasureText(L"一二三四五六七八九十一二三四五六七八九十", 5, 60, DT_WORDBREAK);
    EXPECT_LE(wrapped.cx, 60);
    EXPECT_GT(wrapped.cy, plain.cy);
    // Bigger DPI, bigger text.
    b->SetDPI(192);
    SIZE big = b->MeasureText(L"张三", 5, 0, DT_SINGLELINE);
    EXPECT_NEAR(big.cx, plain.cx * 2, 4);
}

// ---- Menus under the real pointer ----

class UilibMenus : public ::testing::Test {
  protected:
    void SetUp() override {
        owner = std::make_unique<TestWindow>(kSimpleLayout);
        h = owner->Create(nullptr, L"owner", WS_OVERLAPPEDWINDOW, 0);
        ASSERT_NE(h, nullptr);
        SetWindowPos(h, nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        owner->ShowWindow(true);
        RECT rc;
        ASSERT_TRUE(PumpUntil([&] {
            GetWindowRect(h, &rc);
            return IsWindowVisible(h) && rc.left == 300 && rc.top == 300;
        }));
    }
    void TearDown() override {
        CMenuWnd::DestroyMenu();
        DestroyWindow(h);
        Pump(20);
    }

    // Opens the skin's menu beside the owner window and waits until it is on the screen
    // and holds the input.
    CMenuWnd* OpenMenu() {
        auto* menu = new CMenuWnd;
        menu->Init(nullptr, L"Form_Menu.xml", POINT{700, 320}, &owner->GetPaintManager());
        if (CMenuWnd::OpenMenus().size() != 1)
            return nullptr;
        if (!PumpUntil([&] { return menu->HoldsInput(); }))
            return nullptr;
        Pump(50);
        return menu;
    }

    CControlUI* Item(CMenuWnd* menu, const wchar_t* name) {
        return menu->GetPaintManager().FindControl(name);
    }
    static bool Hot(CControlUI* item) {
        auto* button = static_cast<CButtonUI*>(item->GetInterface(L"Button"));
        return button != nullptr && (button->GetButtonState() & UISTATE_HOT) != 0;
    }

    TempEnv env;
    DesktopLock alone;
    std::unique_ptr<TestWindow> owner;
    HWND h = nullptr;
};

TEST_F(UilibMenus, TheItemUnderThePointerIsHotAndAClickDeliversItsName) {
    CMenuWnd* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    HWND hm = menu->GetHWND();
    CControlUI* feedback = Item(menu, L"menuFeedback");
    CControlUI* about = Item(menu, L"menuAbout");
    ASSERT_TRUE(feedback && about);

    ASSERT_TRUE(RealMoveOver(hm, feedback));
    EXPECT_TRUE(PumpUntil([&] { return Hot(feedback); }));
    EXPECT_FALSE(Hot(about));
    EXPECT_EQ(menu->GetPaintManager().GetHotControl(), feedback);
    SaveScreenshot(hm, "Form_Menu_hot");
    ASSERT_TRUE(RealMoveOver(hm, about));
    EXPECT_TRUE(PumpUntil([&] { return Hot(about) && !Hot(feedback); }));

    ASSERT_TRUE(RealClickControl(hm, about));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hm); }));
    EXPECT_TRUE(PumpUntil([&] { return !owner->menuItems.empty(); }));
    EXPECT_EQ(owner->menuItems, std::vector<std::wstring>{L"menuAbout"});
    EXPECT_TRUE(CMenuWnd::OpenMenus().empty());
}

TEST_F(UilibMenus, APressOutsideOrEscapeClosesTheMenuWithNothingChosen) {
    struct Way {
        const char* name;
        std::function<bool(HWND menu)> act;
    } ways[] = {
        // On a button of another window of this process: the press closes the menu and
        // ends there; the button is not clicked.
        {"press on the owner's button",
         [&](HWND) { return RealClickControl(h, owner->GetPaintManager().FindControl(L"ok")); }},
        // On the bare screen, outside every window of the process.
        {"press outside the process", [](HWND) { return RealClick(1900, 1060); }},
        {"escape", [](HWND menu) { return PressKey(menu, "Escape"); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        CMenuWnd* menu = OpenMenu();
        ASSERT_NE(menu, nullptr);
        HWND hm = menu->GetHWND();
        ASSERT_TRUE(way.act(hm));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hm); }));
        Pump(100);
        EXPECT_TRUE(owner->menuItems.empty());
        EXPECT_EQ(std::count(owner->notes.begin(), owner->notes.end(), L"click:ok"), 0);
    }
    // With the menu gone the owner's button answers the pointer again.
    ASSERT_TRUE(RealClickControl(h, owner->GetPaintManager().FindControl(L"ok")));
    EXPECT_TRUE(PumpUntil(
        [&] { return std::count(owner->notes.begin(), owner->notes.end(), L"click:ok") == 1; }));
}

// ---- The edge between GLib and the library ----

constexpr UINT kThrowMessage = WM_USER + 78;

// A window whose handlers throw: on its message, on every timer tick and after every click
// notification.
class ThrowingWindow : public TestWindow {
  public:
    ThrowingWindow() : TestWindow(kSimpleLayout) {}
    int ticks = 0;

    void Notify(TNotifyUI& msg) override {
        TestWindow::Notify(msg);
        if (msg.sType == L"click")
            throw std::runtime_error("a click handler failed");
    }

  protected:
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        if (msg == kThrowMessage)
            throw std::runtime_error("a message handler failed");
        if (msg == WM_TIMER && w == 5) {
            ++ticks;
            throw 42;  // not even a std::exception
        }
        return TestWindow::HandleCustomMessage(msg, w, l, handled);
    }
};

TEST_F(UilibWindows, AnExceptionFromAHandlerStopsAtTheLibrarysEdge) {
    DesktopLock alone;
    g_made = g_freed = 0;
    ThrowingWindow w;
    HWND h = w.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(h, nullptr);
    // Clicked where it is known to be, on top.
    SetWindowPos(h, nullptr, 320, 320, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    w.ShowWindow(true);
    RECT rc;
    ASSERT_TRUE(PumpUntil([&] {
        GetWindowRect(h, &rc);
        return IsWindowVisible(h) && rc.left == 320 && rc.top == 320;
    }));
    SetForegroundWindow(h);
    Pump(100);
    // A posted message whose handler throws: its record is still freed and the next message
    // still arrives.
    ASSERT_TRUE(PostOwnedMessage(h, kThrowMessage, 0, std::make_unique<Counted>(1)));
    ASSERT_TRUE(PostMessageW(h, kTestMessage, 9, 0));
    EXPECT_TRUE(PumpUntil([&] { return !w.received.empty(); }));
    EXPECT_EQ(w.received, std::vector<WPARAM>{9});
    EXPECT_EQ(g_freed.load(), 1);
    // A timer whose handler throws keeps ticking, and can still be killed.
    SetTimer(h, 5, 10);
    EXPECT_TRUE(PumpUntil([&] { return w.ticks >= 3; }));
    EXPECT_TRUE(KillTimer(h, 5));
    // Real clicks whose notification throws: each reaches the window, which goes on.
    CControlUI* ok = w.GetPaintManager().FindControl(L"ok");
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(RealClickControl(h, ok));
        EXPECT_TRUE(PumpUntil(
            [&] { return std::count(w.notes.begin(), w.notes.end(), L"click:ok") == i; }));
    }
    EXPECT_TRUE(IsWindow(h));
    DestroyWindow(h);
}

}  // namespace
}  // namespace lumat::test

int main(int argc, char** argv) {
    return lumat::test::GuiTestMain(argc, argv);
}
