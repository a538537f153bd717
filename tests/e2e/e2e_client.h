#pragma once

// What the end-to-end tests share to drive the real client: the client binary run with its
// test control channel (src/mainframe/test_control.h), which says where on the screen a
// control or a page element is and describes the window's state, and real X input through
// xdotool, which the client hears as a user's hand. Header-only, so that each e2e program
// takes it without another library.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace lumat::test::e2e {

using Clock = std::chrono::steady_clock;

inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

inline void Rest(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Real X input: xdotool drives XTest.
inline bool Xdo(const std::string& arguments) {
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The whole test display as a PNG in the screenshot folder.
inline void Screenshot(const std::string& name) {
    std::filesystem::create_directories(LUMAT_SCREENSHOT_DIR);
    std::string command = "import -window root '" + std::string(LUMAT_SCREENSHOT_DIR) + "/" + name +
                          ".png' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

class Client {
  public:
    Client(const std::filesystem::path& executable, const std::filesystem::path& socketPath)
        : socket_(socketPath) {
        std::filesystem::remove(socket_);
        setenv("LUMAT_TEST_CONTROL", socket_.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        const std::string program = executable.string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        unsetenv("LUMAT_TEST_CONTROL");
    }
    ~Client() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::string Ask(const std::string& line) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return "";
        }
        std::string request = line + "\n";
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            close(fd);
            return "";
        }
        std::string reply;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
        close(fd);
        return reply;
    }
    Json::Value State() {
        Json::Value state;
        Json::Reader().parse(Ask("state"), state);
        return state;
    }
    bool WaitState(const std::function<bool(const Json::Value&)>& pred, int timeoutMs = 30000) {
        return WaitFor([&] { return pred(State()); }, timeoutMs);
    }
    bool Alive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Waits until the named control shows (in the window in front, the panel or the main
    // window) and clicks its middle with the real pointer.
    bool RealClick(const std::string& control, int timeoutMs = 20000) {
        return RealClickAt("where " + control, timeoutMs);
    }
    // The same for an element of the page in the dialog in front.
    bool RealClickPage(const std::string& selector, int timeoutMs = 30000) {
        return RealClickAt("pagepoint " + selector, timeoutMs);
    }
    bool Shows(const std::string& control) {
        return Ask("where " + control).rfind("error", 0) != 0;
    }

  private:
    bool RealClickAt(const std::string& request, int timeoutMs) {
        int x = 0, y = 0;
        std::string last;
        if (!WaitFor(
                [&] {
                    last = Ask(request);
                    return std::sscanf(last.c_str(), "%d,%d", &x, &y) == 2;
                },
                timeoutMs)) {
            ADD_FAILURE() << request << ": " << last;
            Screenshot("e2e_failed_" + request.substr(0, request.find(' ')));
            return false;
        }
        // The pointer rests a moment first, as a hand does, so the control is hot when pressed.
        return Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y)) &&
               (Rest(150), true) && Xdo("click 1");
    }

    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace lumat::test::e2e
