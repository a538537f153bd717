// The real client's self-update against the real lumat-devstore under the test display, as a
// user works it: the store announces a newer version, "检查更新" from the ≡ menu (real
// clicks through xdotool) downloads it while a desktop notification shows, asks, and on Yes
// hands the installer to the desktop's handler for packages. A crash leaves a dump that the
// next normal start uploads to the store's statistics server and then deletes.
//
// What cannot exist on the test display is stood in for outside the client's code: the
// notification service is the tests' fake on a private session bus, and the package
// installer is a recording script registered through the XDG MIME settings of the test's
// home.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/crash.h"
#include "app/language.h"
#include "app/settings.h"
#include "devstore_harness.h"
#include "e2e/e2e_client.h"
#include "e2e/e2e_steps.h"
#include "gui_support.h"
#include "platform/codepage.h"
#include "platform/package_installer.h"
#include "platform/registry.h"
#include "support/fake_notifications.h"
#include "support/temp_env.h"

extern char** environ;

namespace {

using lumat::platform::Hive;
using lumat::platform::kLumatKey;
using lumat::test::DevStore;
using lumat::test::FakeNotificationService;
using lumat::test::TempEnv;
using lumat::test::e2e::Client;
using lumat::test::e2e::Screenshot;
using lumat::test::e2e::WaitFor;
using lumat::test::e2e::Xdo;

constexpr char kInstalledVersion[] = "1.0.0";
constexpr char kAnnouncedVersion[] = "2.0.0";

using lumat::test::e2e::AnswerCrashMessage;
using lumat::test::e2e::EndCrashMessage;
using lumat::test::e2e::LanguageText;
using lumat::test::e2e::RunCrashingClient;
using lumat::test::e2e::Today;

// Closes the main window with the control channel and waits for the program to end.
bool CloseClient(Client& client) {
    return client.Ask("click btnClose") == "ok" && WaitFor([&] { return !client.Alive(); }, 10000);
}

class UpdateE2E : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // GTestDBus leaves the display alone, but it is kept whatever a GLib version does.
        std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        setenv("DBUS_SESSION_BUS_ADDRESS", g_test_dbus_get_bus_address(bus_), 1);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
    }
    static void TearDownTestSuite() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        bus_ = nullptr;
    }

    void SetUp() override {
        notifications_ =
            std::make_unique<FakeNotificationService>(g_test_dbus_get_bus_address(bus_));
        ASSERT_TRUE(notifications_->Owned());
        store_ = std::make_unique<DevStore>(
            env_.root() / "store", std::vector<std::string>{"--update-version", kAnnouncedVersion});
        std::filesystem::copy_file(store_->serversIni(), env_.serversIni(),
                                   std::filesystem::copy_options::overwrite_existing);
        lumat::platform::RegSetString(Hive::LocalMachine, kLumatKey, lumat::app::reg::kVersion,
                                      lumat::platform::Utf8ToWide(kInstalledVersion));
        InstallStandInPackageInstaller();
    }

    // The desktop's handler of Debian packages: a script that writes the path it is given
    // and a copy of the file beside the test's home, registered as the default through the
    // XDG MIME settings, as a package installer registers itself.
    void InstallStandInPackageInstaller() {
        lumat::test::e2e::InstallStandInHandler(
            env_, "lumat-stand-in-installer", lumat::platform::kDebianPackageType,
            "cp \"$1\" '" + InstallerCopy().string() + "'\nprintf '%s\\n' \"$1\" >> '" +
                InstallerRecord().string() + "'\n");
    }
    std::filesystem::path InstallerRecord() const { return env_.root() / "installed.txt"; }
    std::filesystem::path InstallerCopy() const { return env_.root() / "installed-copy"; }

    std::unique_ptr<Client> StartClient() {
        auto client = std::make_unique<Client>(LUMAT_CLIENT, env_.root() / "control.sock");
        EXPECT_TRUE(WaitFor([&] { return client->Alive() && client->State().isObject(); }, 30000))
            << "the client did not come up";
        EXPECT_TRUE(client->WaitState([&](const Json::Value& s) {
            return s["views"]["web_opt01"]["ready"].asString() ==
                   store_->Url("Store") + "/ppt.html";
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return client;
    }

    // Requests of the store's console for one target.
    int CountRequests(const std::string& target) const {
        return lumat::test::e2e::CountRequests(*store_, target);
    }

    static GTestDBus* bus_;
    TempEnv env_;
    lumat::test::DesktopLock desktop_;
    std::unique_ptr<FakeNotificationService> notifications_;
    std::unique_ptr<DevStore> store_;
};

GTestDBus* UpdateE2E::bus_ = nullptr;

TEST_F(UpdateE2E, CheckForUpdatesDownloadsTheNewVersionWithANoticeAndYesStartsItsInstaller) {
    // Today's automatic check has run already: the version comes only on the user's request.
    lumat::platform::RegSetDword(Hive::CurrentUser, kLumatKey, lumat::app::reg::kUpdateDay,
                                 static_cast<uint32_t>(Today()));
    auto client = StartClient();
    EXPECT_EQ(CountRequests("/windows/newversion.htm"), 0);

    ASSERT_TRUE(client->RealClick("btnMenu"));
    ASSERT_TRUE(WaitFor([&] { return client->Shows("menuUpdate"); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("update_e2e_01_menu");
    ASSERT_TRUE(client->RealClick("menuUpdate"));

    // The installer is downloaded under its notice, which is withdrawn once it is there.
    ASSERT_TRUE(WaitFor([&] { return client->Shows("context"); }, 30000)) << "no question came";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("update_e2e_02_has_update");
    EXPECT_EQ(client->Text("context"), LanguageText(L"Message", L"HasUpdate"));
    EXPECT_TRUE(client->Shows("btnYes"));
    EXPECT_EQ(CountRequests("/windows/newversion.htm"), 1);
    EXPECT_EQ(CountRequests("/windows/LUMATSetup.exe"), 1);
    const std::vector<std::string> expectedNotice = {
        "Notify Lumat replaces=0 icon=lumat summary=" +
            LanguageText(L"Text", L"DownloadingUpdate") +
            " body=" + LanguageText(L"Text", L"ProductName") + " expire=-1",
        "Close 41"};
    EXPECT_TRUE(WaitFor([&] { return notifications_->Calls() == expectedNotice; }, 5000))
        << testing::PrintToString(notifications_->Calls());
    const std::filesystem::path installer = env_.dataFolder() / "LUMATSetup.exe";
    const lumat::test::HttpReply served =
        lumat::test::Get(store_->Url("Update") + "/windows/LUMATSetup.exe");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(lumat::test::ReadFile(installer), served.body);
    EXPECT_FALSE(std::filesystem::exists(InstallerRecord()));

    // Yes: the desktop's handler gets the downloaded installer.
    ASSERT_TRUE(client->RealClick("btnYes"));
    EXPECT_TRUE(WaitFor([&] { return !client->Shows("context"); }, 10000));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(InstallerRecord()); }, 10000));
    EXPECT_TRUE(WaitFor(
        [&] { return lumat::test::ReadFile(InstallerRecord()) == installer.string() + "\n"; },
        5000))
        << lumat::test::ReadFile(InstallerRecord());
    EXPECT_EQ(lumat::test::ReadFile(InstallerCopy()), served.body);
    Screenshot("update_e2e_03_installer_started");
    // The store heard that the installer is ready.
    EXPECT_TRUE(store_->WaitForLine("stats: installer-ready ", 10000).has_value());

    EXPECT_TRUE(CloseClient(*client));
}

TEST_F(UpdateE2E, ACrashDumpIsUploadedByTheNextStartAndThenDeleted) {
    const std::filesystem::path dump = env_.dataFolder() / lumat::app::kCrashDumpName;
    std::optional<int> status = RunCrashingClient("segv");
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << *status;
    ASSERT_TRUE(std::filesystem::exists(dump));
    const std::string dumpBytes = lumat::test::ReadFile(dump);
    ASSERT_GE(dumpBytes.size(), 4u);
    EXPECT_EQ(dumpBytes.substr(0, 4), "MDMP");

    // The crashed run started the client again to say so: the "except" message, closed with
    // a real key.
    ASSERT_TRUE(WaitFor([] { return Xdo("search --onlyvisible --name '^except$'"); }, 20000))
        << "no crash message came";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Screenshot("update_e2e_04_crash_message");
    EXPECT_TRUE(AnswerCrashMessage());
    EXPECT_TRUE(WaitFor([] { return !Xdo("search --onlyvisible --name '^except$'"); }, 10000));
    EndCrashMessage();

    // The next start's daily check sends the dump to the statistics server and deletes it.
    auto client = StartClient();
    std::optional<std::string> stored =
        store_->WaitForLine("stats: stored a crash record of ", 30000);
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(stored->find(std::to_string(dumpBytes.size()) + " bytes"), std::string::npos)
        << *stored;
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(dump); }, 10000));

    std::ifstream journal(store_->stateDir() / "journal" / "uploads.jsonl");
    std::string line;
    std::vector<Json::Value> records;
    while (std::getline(journal, line)) records.push_back(lumat::test::JsonOf(line));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["size"].asUInt64(), dumpBytes.size());
    EXPECT_EQ(lumat::test::ReadFile(store_->stateDir() / "journal" / "uploads" /
                                    records[0]["stored_as"].asString()),
              dumpBytes);
    Screenshot("update_e2e_05_after_upload");
    EXPECT_TRUE(CloseClient(*client));
}

}  // namespace
