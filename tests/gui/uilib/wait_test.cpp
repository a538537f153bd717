// Waiting for a worker from the window thread (uilib/ui_wait.h) with real windows under the
// test display: the windows keep painting and their timers and posted messages keep coming
// while the work runs, real clicks on the waiting window are held while clicks elsewhere
// go through, the window going away or a quit calls the work off, and waits nest.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "gui_support.h"
#include "platform/cancel.h"
#include "support/temp_env.h"
#include "uilib/ui_wait.h"

namespace lumat::test {
namespace {

using namespace DuiLib;
using Clock = std::chrono::steady_clock;

constexpr UINT kPing = WM_USER + 91;
// How long a test's worker waits for what the window thread should do meanwhile before it
// gives up (and the test fails on the result instead of hanging).
constexpr auto kWorkerPatience = std::chrono::seconds(10);

const wchar_t kLayout[] =
    LR"(<Window size="320,200">
  <VerticalLayout bkcolor="#FFFFFFFF">
    <Control name="panel" height="100" bkcolor="#FF2040C0"/>
    <Button name="ok" text="ok" height="100" bkcolor="#FFDDDDDD"/>
  </VerticalLayout></Window>)";

// A window that counts, in atomics a worker may read, the clicks on "ok", its timer ticks
// and the pings posted to it.
class WaitWindow : public WindowImplBase {
  public:
    std::atomic<int> clicks{0};
    std::atomic<int> ticks{0};
    std::atomic<int> pings{0};
    std::function<void()> onTick;

    HWND Open(int x, int y) {
        HWND h = Create(nullptr, L"wait", WS_OVERLAPPEDWINDOW, 0);
        if (h == nullptr)
            return nullptr;
        SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(true);
        RECT rc{};
        PumpUntil([&] {
            GetWindowRect(h, &rc);
            return IsWindowVisible(h) && rc.left == x && rc.top == y;
        });
        Pump(100);
        return h;
    }

    // The screen point at the middle of a control.
    POINT ScreenCentre(const wchar_t* name) {
        m_pm.UpdateLayout();
        const RECT& pos = m_pm.FindControl(name)->GetPos();
        RECT window{};
        GetWindowRect(m_hWnd, &window);
        return POINT{window.left + (pos.left + pos.right) / 2,
                     window.top + (pos.top + pos.bottom) / 2};
    }

    void Notify(TNotifyUI& msg) override {
        if (msg.sType == L"click" && msg.pSender != nullptr && msg.pSender->GetName() == L"ok")
            ++clicks;
        WindowImplBase::Notify(msg);
    }

  protected:
    const wchar_t* GetFrameClassName() const override { return L"UilibWaitWindow"; }
    CStdString GetLayoutFile() const override { return CStdString(kLayout); }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        if (msg == WM_TIMER) {
            ++ticks;
            if (onTick)
                onTick();
        }
        if (msg == kPing)
            ++pings;
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
};

// Waits in a worker until pred holds; false when the patience runs out first.
bool WorkerWaitsFor(const std::function<bool()>& pred) {
    const auto end = Clock::now() + kWorkerPatience;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Click(POINT at) {
    std::string command = "xdotool mousemove --sync " + std::to_string(at.x) + " " +
                          std::to_string(at.y) + " click 1";
    return std::system(command.c_str()) == 0;
}

class UilibWait : public ::testing::Test {
  protected:
    void TearDown() override { ResetQuit(); }
    TempEnv env;
};

TEST_F(UilibWait, TheWindowPaintsAndItsTimersAndMessagesComeWhileTheWorkRuns) {
    WaitWindow w;
    HWND h = w.Open(60, 60);
    ASSERT_NE(h, nullptr);
    CControlUI* panel = w.GetPaintManager().FindControl(L"panel");
    const POINT probe = w.ScreenCentre(L"panel");
    // Each tick after the first paints the panel red and reads the screen back.
    std::atomic<bool> redOnScreen{false};
    bool enabledDuringWait = true;
    w.onTick = [&] {
        enabledDuringWait = enabledDuringWait && IsWindowEnabled(h);
        if (w.ticks == 1)
            panel->SetBkColor(0xFFFF0000);
        else if (ScreenPixel(probe.x, probe.y) == 0xFF0000)
            redOnScreen = true;
    };
    SetTimer(h, 7, 30);

    std::optional<int> result = RunWhileWaiting(h, [&](const CancelToken& cancel) {
        PostMessageW(h, kPing, 0, 0);
        bool seen = WorkerWaitsFor([&] { return redOnScreen && w.ticks >= 3 && w.pings == 1; });
        return seen && !cancel.IsCancelled() ? 42 : -1;
    });
    KillTimer(h, 7);

    EXPECT_EQ(result, std::optional<int>(42));
    EXPECT_FALSE(enabledDuringWait);
    EXPECT_TRUE(IsWindowEnabled(h));
    SaveScreenshot(h, "uilib_wait_painted_while_waiting");
    DestroyWindow(h);
}

TEST_F(UilibWait, RealClicksOnTheWaitingWindowAreHeldWhileClicksElsewhereGoThrough) {
    DesktopLock alone;
    WaitWindow waiting;
    WaitWindow other;
    HWND hw = waiting.Open(100, 120);
    HWND ho = other.Open(600, 120);
    ASSERT_TRUE(hw && ho);
    const POINT heldButton = waiting.ScreenCentre(L"ok");
    const POINT otherButton = other.ScreenCentre(L"ok");

    // The X server delivers events in order: once the click on the other window has been
    // handled, the one on the waiting window before it has been too.
    std::optional<bool> result = RunWhileWaiting(hw, [&](const CancelToken&) {
        return Click(heldButton) && Click(otherButton) &&
               WorkerWaitsFor([&] { return other.clicks == 1; });
    });
    EXPECT_EQ(result, std::optional<bool>(true));
    EXPECT_EQ(waiting.clicks.load(), 0);
    EXPECT_EQ(other.clicks.load(), 1);

    // The same click reaches the window once the wait is over.
    ASSERT_TRUE(RunWhilePumping("xdotool mousemove --sync " + std::to_string(heldButton.x) + " " +
                                std::to_string(heldButton.y) + " click 1"));
    EXPECT_TRUE(PumpUntil([&] { return waiting.clicks == 1; }));
    DestroyWindow(hw);
    DestroyWindow(ho);
}

TEST_F(UilibWait, TheWindowGoingAwayCallsTheWorkOffAndEndsTheWait) {
    WaitWindow w;
    HWND h = w.Open(60, 60);
    ASSERT_NE(h, nullptr);
    RunLater(100, [h] { DestroyWindow(h); });
    bool sawCancel = false;
    const auto start = Clock::now();
    // The work sleeps in poll on the token's descriptor alone, as a stalled transfer would:
    // only the cancel can end it before its own 30 seconds.
    std::optional<int> result = RunWhileWaiting(h, [&](const CancelToken& cancel) {
        platform::CancelWakeFd wake(cancel);
        pollfd set{wake.Fd(), POLLIN, 0};
        poll(&set, 1, 30000);
        sawCancel = cancel.IsCancelled();
        return 1;
    });
    const auto waited = Clock::now() - start;
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(sawCancel);
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(UilibWait, AQuitPostedDuringTheWaitCallsItOff) {
    RunLater(50, [] { PostQuitMessage(0); });
    bool sawCancel = false;
    std::optional<int> result = RunWhileWaiting(nullptr, [&](const CancelToken& cancel) {
        platform::CancelWakeFd wake(cancel);
        pollfd set{wake.Fd(), POLLIN, 0};
        poll(&set, 1, 30000);
        sawCancel = cancel.IsCancelled();
        return 1;
    });
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(sawCancel);
}

TEST_F(UilibWait, NestedWaitsReturnTheirOwnResultsAndTheOutermostGivesTheInputBack) {
    WaitWindow w;
    WaitWindow second;
    HWND h = w.Open(60, 60);
    HWND h2 = second.Open(500, 60);
    ASSERT_TRUE(h && h2);
    std::atomic<bool> innerDone{false};
    std::optional<int> inner;
    std::optional<int> onOther;
    bool enabledAfterInner = true;
    // Started from a handler inside the outer wait: one more wait on the same window and
    // one on another window, each while the outer work still runs.
    RunLater(50, [&] {
        inner = RunWhileWaiting(h, [](const CancelToken&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return 2;
        });
        enabledAfterInner = IsWindowEnabled(h);
        onOther = RunWhileWaiting(h2, [](const CancelToken&) { return 3; });
        innerDone = true;
    });
    std::optional<int> outer = RunWhileWaiting(h, [&](const CancelToken&) {
        return WorkerWaitsFor([&] { return innerDone.load(); }) ? 1 : -1;
    });
    EXPECT_EQ(outer, std::optional<int>(1));
    EXPECT_EQ(inner, std::optional<int>(2));
    EXPECT_EQ(onOther, std::optional<int>(3));
    EXPECT_FALSE(enabledAfterInner);  // still held by the outer wait
    EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_TRUE(IsWindowEnabled(h2));
    DestroyWindow(h);
    DestroyWindow(h2);
}

TEST_F(UilibWait, AFailureOfTheWorkReachesTheCallerWithTheInputGivenBack) {
    WaitWindow w;
    HWND h = w.Open(60, 60);
    ASSERT_NE(h, nullptr);
    EXPECT_THROW(RunJobWhileWaiting(
                     h, [](const CancelToken&) { throw std::runtime_error("the work failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(IsWindowEnabled(h));
    DestroyWindow(h);
}

}  // namespace
}  // namespace lumat::test
