// The interactive start as a separate program: one instance per desktop, the main window
// shown maximised, and the message about a missing skin.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "gui_support.h"
#include "support/temp_env.h"
// Xlib's macros clash with GoogleTest's names: it comes last.
#include <X11/Xlib.h>

namespace lumat::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The ids of the shown windows of a WM_CLASS class, as another program finds them.
std::string WindowsOfClass(const char* cls) {
    std::string ids =
        Shell(std::string("xdotool search --onlyvisible --class '^") + cls + "$' 2>/dev/null");
    while (!ids.empty() && ids.back() == '\n') ids.pop_back();
    return ids;
}

pid_t Start(const std::string& probe, const char* arg = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        if (arg != nullptr)
            execl(probe.c_str(), probe.c_str(), arg, static_cast<char*>(nullptr));
        else
            execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits for the process; -1 when it is still running after timeoutMs.
int WaitExit(pid_t pid, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        usleep(10000);
    }
    return -1;
}

// Ends a started program that a failed check left running.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() >= end)
            return false;
        usleep(50000);
    }
    return true;
}

TEST(InteractiveStart, ASecondStartRaisesTheFirstWindowAndEndsWithinOneSecond) {
    DesktopLock alone;
    TempEnv env;
    ASSERT_TRUE(WindowsOfClass("LUMATWindowClass").empty());
    pid_t first = Start(LUMAT_ROAD_PROBE);
    Reaper reaper{first};
    // Shown maximised: as large as the screen's work area (the whole screen here). The
    // window manager maps and reparents the window first, so its state settles over a moment.
    std::string window;
    ASSERT_TRUE(WaitFor(
        [&] {
            window = WindowsOfClass("LUMATWindowClass");
            return !window.empty() && Shell("xdotool getwindowgeometry " + window + " 2>/dev/null")
                                              .find("1920x1080") != std::string::npos;
        },
        15000))
        << window;
    EXPECT_EQ(Shell("xdotool getwindowname " + window), "Lumat模板\n");

    // Another window takes the focus; the second start must bring the first one back.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window thief =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 300, 100, 0, 0, 0xFFFFFF);
    XStoreName(display, thief, "focus thief");
    XMapWindow(display, thief);
    XFlush(display);
    usleep(300000);
    Shell("xdotool windowactivate --sync " + std::to_string(thief) + " 2>/dev/null");
    EXPECT_NE(Shell("xdotool getactivewindow"), window + "\n");

    auto start = Clock::now();
    pid_t second = Start(LUMAT_ROAD_PROBE);
    EXPECT_EQ(WaitExit(second, 1000), 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              1000);
    EXPECT_TRUE(WaitFor([&] { return Shell("xdotool getactivewindow") == window + "\n"; }, 2000))
        << Shell("xdotool getactivewindow") << " vs " << window;
    // Still one main window.
    EXPECT_EQ(WindowsOfClass("LUMATWindowClass"), window);

    XDestroyWindow(display, thief);
    XCloseDisplay(display);
    // Closing the main window through the window manager (Alt+F4) ends the first program
    // with 0.
    Shell("xdotool windowactivate --sync " + window + " key alt+F4 2>/dev/null");
    EXPECT_EQ(WaitExit(first, 5000), 0);
}

TEST(InteractiveStart, AMissingSkinShowsTheMessageAndEndsWithZero) {
    DesktopLock alone;
    TempEnv env;
    setenv("LUMAT_AUTOCLOSE_MESSAGES", "1", 1);
    std::string out = Shell(std::string(LUMAT_ROAD_PROBE) + " --no-skin 2>&1; echo \"exit=$?\"");
    unsetenv("LUMAT_AUTOCLOSE_MESSAGES");
    EXPECT_NE(out.find("严重错误: 软件皮肤资源丢失，无法运行，请重新安装！"), std::string::npos)
        << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_TRUE(WindowsOfClass("LUMATWindowClass").empty());
}

}  // namespace
}  // namespace lumat::test
