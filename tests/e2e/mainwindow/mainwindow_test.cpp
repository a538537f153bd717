// The real client binary against the real lumat-devstore under the test display: the first
// tab by advertising id, the tab navigation rules, the login check at start, and the
// lost-page screen with retry. The client is driven and read through its test control
// channel (LUMAT_TEST_CONTROL, src/mainframe/test_control.h); what it asked the store for
// is read from the store's own console. Screenshots of the screen go to the screenshot
// folder.

#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "devstore_harness.h"
#include "e2e/e2e_client.h"
#include "e2e/e2e_steps.h"
#include "gui_support.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace {

using lumat::platform::Hive;
using lumat::platform::kLumatKey;
using lumat::test::DevStore;
using lumat::test::TempEnv;
using lumat::test::e2e::Client;
using lumat::test::e2e::Clock;
using lumat::test::e2e::CountRequests;
using lumat::test::e2e::Screenshot;
using lumat::test::e2e::WaitFor;

// Seven consecutive loopback ports nothing listens on, for a store that must come back on
// the same addresses after a stop.
int FreePortBase() {
    for (int base = 20000 + (getpid() % 500) * 16; base < 60000; base += 16) {
        bool free = true;
        for (int i = 0; i < 7 && free; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(base + i));
            free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(fd);
        }
        if (free)
            return base;
    }
    return 0;
}

// A store API that takes every connection and never says a word: a request to it waits in
// its TLS handshake until the request's own time limit (30 seconds for the login check).
class SilentApi {
  public:
    SilentApi() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener_, 16) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            port_ = ntohs(addr.sin_port);
        stop_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] {
            for (;;) {
                pollfd set[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
                if (poll(set, 2, -1) < 0 || (set[1].revents & POLLIN) != 0)
                    return;
                int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    held_.push_back(fd);
                    ++connections_;
                }
            }
        });
    }
    ~SilentApi() {
        uint64_t one = 1;
        (void)!write(stop_, &one, sizeof one);
        thread_.join();
        for (int fd : held_) close(fd);
        close(stop_);
        close(listener_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

  private:
    int listener_ = -1;
    int stop_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<int> held_;
    std::atomic<int> connections_{0};
};

// Points the Api line of a servers.ini at another base URL.
void ReplaceApiServer(const std::filesystem::path& ini, const std::string& base) {
    std::ifstream in(ini);
    std::stringstream out;
    std::string line;
    while (std::getline(in, line))
        out << (line.rfind("Api=", 0) == 0 ? "Api=" + base : line) << "\n";
    in.close();
    std::ofstream(ini, std::ios::trunc) << out.str();
}

class MainWindowE2E : public testing::Test {
  protected:
    void SetUp() override {
        portBase_ = FreePortBase();
        ASSERT_NE(portBase_, 0);
        store_ = StartStore();
    }

    std::unique_ptr<DevStore> StartStore() {
        return lumat::test::e2e::StartStore(env_, {"--port-base", std::to_string(portBase_)});
    }

    std::unique_ptr<Client> StartClient() {
        auto client = std::make_unique<Client>(LUMAT_CLIENT, env_.root() / "control.sock");
        EXPECT_TRUE(client->WaitReady()) << "the client did not come up";
        return client;
    }

    std::string Store(const std::string& path) { return store_->Url("Store") + path; }

    TempEnv env_;
    lumat::test::DesktopLock desktop_;
    int portBase_ = 0;
    std::unique_ptr<DevStore> store_;
};

TEST_F(MainWindowE2E, WithoutAnAdvertisingIdPptOpensOnItsPageAndIsNavigatedOnce) {
    auto client = StartClient();
    ASSERT_TRUE(client->WaitForView("web_opt01", Store("/ppt.html")));
    Json::Value state = client->State();
    EXPECT_EQ(state["selected"].asString(), "Option01");
    EXPECT_EQ(state["switch"].asInt(), 0);
    EXPECT_TRUE(client->WaitState([](const Json::Value& s) {
        return !s["loadingVisible"].asBool() && s["switchVisible"].asBool();
    }));
    EXPECT_TRUE(store_->WaitForLine(" GET /api/public_api/logout -> ", 10000).has_value());
    EXPECT_EQ(CountRequests(*store_, "/?c=57"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Screenshot("mainwindow_store_loaded");

    // "WORD模板", then "PPT模板" again: the PPT page is not asked for a second time.
    EXPECT_EQ(client->Ask("select Option03"), "ok");
    ASSERT_TRUE(client->WaitForView("web_opt03", Store("/word.html")));
    EXPECT_EQ(client->Ask("select Option01"), "ok");
    EXPECT_TRUE(client->WaitState([](const Json::Value& s) { return s["switch"].asInt() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(CountRequests(*store_, "/ppt.html"), 1);

    // The window closes on its close button, and the program ends with it.
    EXPECT_EQ(client->Ask("click btnClose"), "ok");
    EXPECT_EQ(client->Wait(10000), 0);
}

TEST_F(MainWindowE2E, AdvertisingId57OpensTheRecommendedTab) {
    lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kAdId, L"57");
    auto client = StartClient();
    ASSERT_TRUE(client->WaitForView("web_opt04", Store("/?c=57")));
    Json::Value state = client->State();
    EXPECT_EQ(state["selected"].asString(), "Option04");
    EXPECT_EQ(state["switch"].asInt(), 3);
    // The console line follows the reply: it may come after the page.
    EXPECT_TRUE(WaitFor([&] { return CountRequests(*store_, "/?c=57") == 1; }, 5000));
    EXPECT_EQ(CountRequests(*store_, "/ppt.html"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Screenshot("mainwindow_recommended_adid57");
}

TEST_F(MainWindowE2E, ASavedLoginIsCheckedAtStartAndDownloadsAreNavigatedOnEverySelection) {
    ASSERT_FALSE(lumat::test::e2e::SaveLogin(*store_, "13800138000").empty());

    auto client = StartClient();
    // The check at start succeeds: the user area shows the account and the user's tabs.
    ASSERT_TRUE(client->WaitState([](const Json::Value& s) {
        return s["userTab"].asInt() == 1 && s["downloadsVisible"].asBool();
    }));
    Json::Value state = client->State();
    EXPECT_NE(state["nickname"].asString().find("{f 5}"), std::string::npos);
    EXPECT_TRUE(state["favoritesVisible"].asBool());
    EXPECT_TRUE(state["loginEnabled"].asBool());
    EXPECT_TRUE(store_->WaitForLine(" GET /api/user/refreshWebLogin?X-token=", 10000).has_value());

    const std::string downloads = "/client/user/downloads.html";
    EXPECT_EQ(client->Ask("select Option06"), "ok");
    ASSERT_TRUE(client->WaitForView("web_opt06", Store(downloads)));
    EXPECT_EQ(client->Ask("select Option02"), "ok");
    ASSERT_TRUE(client->WaitForView("web_opt02", Store("/excel.html")));
    EXPECT_EQ(client->Ask("select Option06"), "ok");
    EXPECT_TRUE(WaitFor([&] { return CountRequests(*store_, downloads) == 2; }, 10000));
    EXPECT_TRUE(client->WaitState([](const Json::Value& s) { return s["switch"].asInt() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Screenshot("mainwindow_logged_in_downloads");
    EXPECT_EQ(CountRequests(*store_, downloads), 2);
}

TEST_F(MainWindowE2E, ClosingTheWindowDuringASlowLoginCheckEndsTheProgramAtOnce) {
    SilentApi api;
    ASSERT_NE(api.port(), 0);
    ReplaceApiServer(env_.serversIni(), "https://127.0.0.1:" + std::to_string(api.port()));
    lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kAccount,
                                  L"tok-slow");
    lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kNickName,
                                  L"13800138000");
    lumat::platform::RegSetDword(Hive::CurrentUser, kLumatKey, lumat::app::reg::kLoginType, 1);

    auto client = StartClient();
    // The check at start has reached the API and waits for it, its button disabled.
    ASSERT_TRUE(WaitFor([&] { return api.connections() >= 1; }, 30000));
    EXPECT_TRUE(
        client->WaitState([](const Json::Value& s) { return !s["loginEnabled"].asBool(); }));

    // The check would wait up to 30 seconds for its answer; closing calls it off instead.
    const auto start = Clock::now();
    EXPECT_EQ(client->Ask("click btnClose"), "ok");
    EXPECT_EQ(client->Wait(30000), 0);
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // A check that was called off is no failed one: the login stays for the next start.
    std::wstring account;
    EXPECT_TRUE(lumat::platform::RegGetString(Hive::CurrentUser, kLumatKey,
                                              lumat::app::reg::kAccount, account));
    EXPECT_EQ(account, L"tok-slow");
}

TEST_F(MainWindowE2E, AFailedLoadShowsTheLostPageAndRetryReloads) {
    auto client = StartClient();
    ASSERT_TRUE(client->WaitForView("web_opt01", Store("/ppt.html")));

    store_->Stop(SIGTERM);
    EXPECT_EQ(client->Ask("select Option03"), "ok");
    ASSERT_TRUE(client->WaitState([](const Json::Value& s) { return s["switch"].asInt() == 7; }));
    EXPECT_EQ(client->State()["remembered"].asInt(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Screenshot("mainwindow_lost_page");

    // The store comes back on the same addresses; retry reloads every store page.
    store_.reset();
    store_ = StartStore();
    size_t from = store_->Lines().size();
    EXPECT_EQ(client->Ask("click btnRefresh"), "ok");
    for (const char* target : {"/ppt.html", "/excel.html", "/word.html", "/"})
        EXPECT_TRUE(store_->WaitForLine(std::string(" GET ") + target + " -> ", 10000, from))
            << target;
    EXPECT_TRUE(client->WaitForView("web_opt03", Store("/word.html")));
    EXPECT_TRUE(client->WaitState([](const Json::Value& s) { return s["switch"].asInt() == 2; }));
    EXPECT_EQ(CountRequests(*store_, "/client/user/downloads.html", from), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Screenshot("mainwindow_after_retry");
}

TEST_F(MainWindowE2E, TheControlChannelRefusesWhatItDoesNotKnow) {
    auto client = StartClient();
    EXPECT_EQ(client->Ask("select Option99").rfind("error", 0), 0u);
    EXPECT_EQ(client->Ask("click noSuchControl").rfind("error", 0), 0u);
    EXPECT_EQ(client->Ask("launch rockets").rfind("error", 0), 0u);
    EXPECT_TRUE(client->State().isObject());
}

}  // namespace
