// Fresh starts of the real client, one after the other, each with a data folder of its own,
// against a loopback store: every start must ask the store for the first tab's page and
// show it. A start begins with no engine process at all, so each one runs the engine's
// first web-process launch, where the hidden login view and the first tab both send their
// first navigation into the same new process. The number of starts is LUMAT_FIRST_TAB_STARTS
// (default 50); the figures (how many loaded, and the times from the start to the first
// request and to the parsed page) are printed at the end.
//
// Run it with tests/gui/mainframe/first_tab_loop.sh, which also puts CPU load beside it.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "store_server.h"
#include "support/temp_env.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using lumat::test::StoreServer;
using lumat::test::TempEnv;

constexpr int kDefaultStarts = 50;
// The first page of a fresh start waits for the engine's processes to come up, which takes
// long on a busy machine; past this a start counts as one that never asked.
constexpr int kFirstPageMs = 30000;
constexpr char kFirstPage[] = "/ppt.html";

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One run of the client binary with its test control channel.
class Client {
  public:
    explicit Client(std::filesystem::path socketPath) : socket_(std::move(socketPath)) {
        setenv("LUMAT_TEST_CONTROL", socket_.c_str(), 1);
        char* argv[] = {const_cast<char*>(LUMAT_CLIENT), nullptr};
        started_ = Clock::now();
        if (posix_spawn(&pid_, LUMAT_CLIENT, nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        unsetenv("LUMAT_TEST_CONTROL");
    }
    ~Client() { Stop(); }

    bool Running() const { return pid_ > 0; }
    Clock::time_point Started() const { return started_; }

    // The window's state as its channel reports it (null when it does not answer).
    Json::Value State() const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            write(fd, "state\n", 6) == 6) {
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
        }
        close(fd);
        Json::Value state;
        Json::Reader().parse(reply, state);
        return state;
    }

    // Ends the client as the desktop does at logout, and by force when it does not go.
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5000)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

  private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    Clock::time_point started_;
};

struct Start {
    bool requested = false;
    bool shown = false;
    double requestMs = 0;  // from the spawn to the store seeing the first page's request
    double shownMs = 0;    // from the spawn to the first tab's view reporting it parsed
};

std::string Figures(std::vector<double> values) {
    if (values.empty())
        return "none";
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "min %.0f / median %.0f / max %.0f ms", values.front(),
                  values[values.size() / 2], values.back());
    return text;
}

int StartsWanted() {
    const char* value = std::getenv("LUMAT_FIRST_TAB_STARTS");
    int starts = value != nullptr ? std::atoi(value) : 0;
    return starts > 0 ? starts : kDefaultStarts;
}

TEST(FirstTab, EveryFreshStartAsksForAndShowsTheFirstStorePage) {
    lumat::test::DesktopLock desktop;
    StoreServer store;
    store.Start();
    const std::string firstPageUrl = store.Base() + kFirstPage;
    const int wanted = StartsWanted();

    std::vector<Start> starts;
    for (int i = 0; i < wanted; ++i) {
        // A new data folder, configuration and cache for every start: nothing of the last
        // run (cookies, engine data) helps the next one.
        TempEnv world;
        // Every server of the client is the loopback store, so that nothing leaves the
        // machine; the API is a port where nothing listens (no login is saved).
        lumat::test::WriteServersIni(world.serversIni(), {{"Store", store.Base()},
                                                          {"Service", store.Base()},
                                                          {"Stats", store.Base()},
                                                          {"Update", store.Base()},
                                                          {"Toolbox", store.Base()},
                                                          {"Feedback", store.Base()}});
        store.ResetCounts();
        Start start;
        Client client(world.root() / "control.sock");
        ASSERT_TRUE(client.Running()) << "the client did not start";
        start.requested =
            WaitFor([&] { return store.FirstSeen(kFirstPage).has_value(); }, kFirstPageMs);
        if (start.requested) {
            start.requestMs = Ms(*store.FirstSeen(kFirstPage) - client.Started());
            start.shown = WaitFor(
                [&] {
                    return client.State()["views"]["web_opt01"]["ready"].asString() == firstPageUrl;
                },
                kFirstPageMs);
            start.shownMs = Ms(Clock::now() - client.Started());
        }
        if (!start.requested || !start.shown) {
            std::string asked;
            for (const auto& [target, count] : store.Counts())
                asked += " " + target + "x" + std::to_string(count);
            ADD_FAILURE() << "start " << i + 1 << ": first page "
                          << (start.requested ? "asked for but not shown" : "never asked for")
                          << "; the store saw:" << (asked.empty() ? " nothing" : asked)
                          << "; the window says: " << client.State().toStyledString();
        }
        client.Stop();
        starts.push_back(start);
        std::printf("start %3d: %s request %6.0f ms, shown %6.0f ms\n", i + 1,
                    start.shown ? "loaded" : "EMPTY ", start.requestMs, start.shownMs);
        std::fflush(stdout);
    }

    std::vector<double> requests, shown;
    int loaded = 0;
    for (const Start& start : starts) {
        if (start.requested)
            requests.push_back(start.requestMs);
        if (start.shown) {
            shown.push_back(start.shownMs);
            ++loaded;
        }
    }
    std::printf("first tab: %d/%d fresh starts loaded the first store page\n", loaded, wanted);
    std::printf("  start to first request: %s\n", Figures(requests).c_str());
    std::printf("  start to page shown:    %s\n", Figures(shown).c_str());
    EXPECT_EQ(loaded, wanted);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no display: run it under scripts/with-display.sh\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
