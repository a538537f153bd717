// The interactive start as a separate program: one instance per user on X11 and on
// Wayland, the main window shown maximised, and the message about a missing skin.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui_support.h"
#include "platform/instance_lock.h"
#include "platform/instance_raise.h"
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

// Changes to the environment of a started program: a value, or nullopt to remove the name.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Starts a program with the given arguments and changes to its environment, its stderr
// going to outputFile when one is named.
pid_t StartProgram(const std::vector<std::string>& args, const EnvChanges& env = {},
                   const std::string& outputFile = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        if (!outputFile.empty() && std::freopen(outputFile.c_str(), "w", stderr) == nullptr)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

pid_t Start(const std::string& probe, const char* arg = nullptr) {
    std::vector<std::string> args{probe};
    if (arg != nullptr)
        args.push_back(arg);
    return StartProgram(args);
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

// A Unix socket file that nobody serves, as a client that crashed leaves it.
void LeaveDeadSocket(const std::filesystem::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// Sends one line to the main window's test control channel; the answer line, or "".
std::string AskControl(const std::filesystem::path& socketPath, const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string request = line + "\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
        }
    }
    close(fd);
    return answer;
}

TEST(InteractiveStart, ASecondStartRaisesTheFirstWindowAndEndsWithinOneSecond) {
    DesktopLock alone;
    TempEnv env;
    ASSERT_TRUE(WindowsOfClass("LUMATWindowClass").empty());
    // What a client that crashed leaves behind, the lock file and its socket, does not stop
    // the next start from being the first.
    const std::filesystem::path folder = env.runtimeDir() / "lumat";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    WriteFile(folder / platform::kInstanceLockFile, "");
    LeaveDeadSocket(folder / platform::kInstanceSocketFile);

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

    // A minimised window comes back on the screen.
    Shell("xdotool windowminimize --sync " + window + " 2>/dev/null");
    ASSERT_TRUE(WindowsOfClass("LUMATWindowClass").empty());
    second = Start(LUMAT_ROAD_PROBE);
    EXPECT_EQ(WaitExit(second, 5000), 0);
    EXPECT_TRUE(WaitFor([&] { return WindowsOfClass("LUMATWindowClass") == window; }, 3000));
    EXPECT_TRUE(WaitFor([&] { return Shell("xdotool getactivewindow") == window + "\n"; }, 2000));

    // The running instance's own channel raises the window by itself, without the window
    // manager being asked directly as a later start also does on X11.
    Shell("xdotool windowactivate --sync " + std::to_string(thief) + " 2>/dev/null");
    ASSERT_NE(Shell("xdotool getactivewindow"), window + "\n");
    {
        platform::InstanceLock later;
        ASSERT_EQ(later.state(), platform::InstanceLock::State::HeldElsewhere);
        EXPECT_EQ(platform::AskHolderToRaise(later, "", 5000), platform::RaiseReply::Answered);
    }
    EXPECT_TRUE(WaitFor([&] { return Shell("xdotool getactivewindow") == window + "\n"; }, 2000))
        << Shell("xdotool getactivewindow") << " vs " << window;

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

// The same rule where GTK talks Wayland: a headless Weston compositor of the test's own,
// with its socket in the test's private runtime folder and no X display in sight.
TEST(InteractiveStartOnWayland, ASecondStartEndsAndTheFirstStaysTheOnlyClient) {
    TempEnv env;
    const std::string weston = Shell("command -v weston");
    if (weston.empty())
        GTEST_SKIP() << "weston is not installed (scripts/install-deps.sh installs it); the "
                        "Wayland case is untested";
    const std::string display = "lumat-road-" + std::to_string(getpid());
    const std::filesystem::path westonLog = env.root() / "weston.log";
    pid_t compositor = StartProgram(
        {"weston", "--backend=headless-backend.so", "--socket=" + display, "--idle-time=0"},
        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, westonLog.string());
    Reaper compositorReaper{compositor};
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(env.runtimeDir() / display); }, 10000))
        << "weston did not come up:\n"
        << ReadFile(westonLog);

    const std::filesystem::path control = env.root() / "control.sock";
    const EnvChanges onWayland{{"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", display},
                               {"GDK_BACKEND", "wayland"},
                               {"NO_AT_BRIDGE", "1"},
                               {"LUMAT_DEBUG", "1"}};
    EnvChanges firstEnv = onWayland;
    firstEnv["LUMAT_TEST_CONTROL"] = control.string();
    const std::filesystem::path firstLog = env.root() / "first.log";
    pid_t first = StartProgram({LUMAT_ROAD_PROBE}, firstEnv, firstLog.string());
    Reaper reaper{first};
    // The main window answers on its control channel once it stands.
    ASSERT_TRUE(WaitFor([&] { return AskControl(control, "state").rfind("{", 0) == 0; }, 30000))
        << "the first start did not show its window on Wayland:\n"
        << ReadFile(firstLog);

    const std::filesystem::path secondLog = env.root() / "second.log";
    pid_t second = StartProgram({LUMAT_ROAD_PROBE}, onWayland, secondLog.string());
    Reaper secondReaper{second};
    EXPECT_EQ(WaitExit(second, 10000), 0) << ReadFile(secondLog);
    EXPECT_NE(ReadFile(secondLog).find("another instance runs; it brings its window forward"),
              std::string::npos)
        << ReadFile(secondLog);
    // The first is still the one client, and still serving.
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
    EXPECT_EQ(AskControl(control, "state").rfind("{", 0), 0u);
    EXPECT_EQ(ReadFile(firstLog).find("later starts cannot ask"), std::string::npos)
        << ReadFile(firstLog);
}

}  // namespace
}  // namespace lumat::test
