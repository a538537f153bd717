#pragma once

// What the end-to-end tests share to drive the real client: the client binary run with its
// test control channel (src/mainframe/test_control.h), which says where on the screen a
// control or a page element is and describes the window's state, real X input through
// xdotool, which the client hears as a user's hand, and the real lumat-devstore as the
// client's servers. Header-only, so that each e2e program takes it without another library.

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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devstore_harness.h"
#include "support/temp_env.h"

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

// Whether the real pointer stands at that point of the screen.
inline bool PointerAt(int x, int y) {
    int atX = -1, atY = -1;
    if (FILE* pipe = popen("xdotool getmouselocation 2>/dev/null", "r")) {
        if (std::fscanf(pipe, "x:%d y:%d", &atX, &atY) != 2)
            atX = atY = -1;
        pclose(pipe);
    }
    return atX == x && atY == y;
}

// A click with the real pointer at a point of the screen. The pointer rests a moment first, as
// a hand does, so the control under it is hot when pressed. A pointer already there is not
// moved: "mousemove --sync" waits for the pointer to leave where it stands, which it never
// does when the target is that very place, and xdotool gives up only after 15 seconds (two
// buttons in one place, such as the buttons of two message boxes in a row, would cost that).
inline bool RealClickAt(int x, int y) {
    if (!PointerAt(x, y) && !Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y)))
        return false;
    Rest(150);
    return Xdo("click 1");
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
            if (Wait(5000) == kStillRunning) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends one request line and returns the reply line ("" when the client does not answer).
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
    // The reply to a request parsed as JSON; a null value when it is not JSON.
    Json::Value Parse(const std::string& request) {
        Json::Value value;
        Json::Reader().parse(Ask(request), value);
        return value;
    }
    Json::Value State() { return Parse("state"); }
    Json::Value Toolbox() { return Parse("toolbox"); }
    bool WaitState(const std::function<bool(const Json::Value&)>& pred, int timeoutMs = 30000) {
        return WaitFor([&] { return pred(State()); }, timeoutMs);
    }
    // Waits until the view's document is that page (parsed, not only asked for).
    bool WaitForView(const std::string& view, const std::string& url, int timeoutMs = 30000) {
        return WaitState(
            [&](const Json::Value& s) { return s["views"][view]["ready"].asString() == url; },
            timeoutMs);
    }
    bool WaitToolbox(const std::function<bool(const Json::Value&)>& pred, int timeoutMs = 30000) {
        return WaitFor([&] { return pred(Toolbox()); }, timeoutMs);
    }
    // Waits until the window answers on its channel.
    bool WaitReady(int timeoutMs = 30000) {
        return WaitFor([&] { return Alive() && State().isObject(); }, timeoutMs);
    }
    bool Alive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

    // What Wait returns while the program still runs.
    static constexpr int kStillRunning = -2;
    // Waits for the program to end: its exit code, -1 when a signal ended it, or
    // kStillRunning.
    int Wait(int timeoutMs) {
        int status = 0;
        if (pid_ <= 0 ||
            !WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs))
            return kStillRunning;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits until the named control shows (in the window in front, the panel or the main
    // window) and clicks its middle with the real pointer.
    bool RealClick(const std::string& control, int timeoutMs = 20000) {
        return ClickWhereAsked("where " + control, timeoutMs);
    }
    // The same for an element of the page in the dialog in front.
    bool RealClickPage(const std::string& selector, int timeoutMs = 30000) {
        return ClickWhereAsked("pagepoint " + selector, timeoutMs);
    }
    bool Shows(const std::string& control) {
        return Ask("where " + control).rfind("error", 0) != 0;
    }
    // The text of the control "where" would find; empty when none shows.
    std::string Text(const std::string& control) {
        Json::Value text;
        if (!Json::Reader().parse(Ask("text " + control), text) || !text.isString())
            return "";
        return text.asString();
    }
    // Whether the page on show (the dialog's in front, or else the tab's) has an element the
    // selector finds.
    bool PageHas(const std::string& selector) {
        return Ask("pagepoint " + selector).rfind("error", 0) != 0;
    }

  private:
    bool ClickWhereAsked(const std::string& request, int timeoutMs) {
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
        return e2e::RealClickAt(x, y);
    }

    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// Starts the devstore with its state in the test's world and gives the client its servers.ini,
// which names every server role on the store's loopback ports.
inline std::unique_ptr<DevStore> StartStore(const TempEnv& env,
                                            std::vector<std::string> extraArgs = {}) {
    auto store = std::make_unique<DevStore>(env.root() / "store", std::move(extraArgs));
    std::filesystem::copy_file(store->serversIni(), env.serversIni(),
                               std::filesystem::copy_options::overwrite_existing);
    return store;
}

// The store's own record of the user a token belongs to.
inline Json::Value StoreUserRecord(const DevStore& store, const std::string& token) {
    HttpCall call;
    call.url = store.Url("Api") + "/api/user/userinfo.html";
    call.method = "POST";
    call.body = "";
    call.caFile = store.caFile().string();
    call.headers = {"X-token: " + token};
    return JsonOf(Http(call).body)["data"];
}

// The GET requests for one target in the store's console, counted from a line index on.
inline int CountRequests(const DevStore& store, const std::string& target, size_t from = 0) {
    std::vector<std::string> lines = store.Lines();
    int count = 0;
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(" GET " + target + " -> ") != std::string::npos)
            ++count;
    return count;
}

}  // namespace lumat::test::e2e
