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
#include "gui_support.h"
#include "platform/codepage.h"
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
constexpr char kPackageType[] = "application/vnd.debian.binary-package";

int Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

std::string LanguageText(const wchar_t* section, const wchar_t* key) {
    std::wstring text;
    lumat::app::LookupInFile(std::filesystem::path(LUMAT_BUILD_DIR) / "language" / "cn.dat",
                             section, key, L"", text, 260);
    return lumat::platform::WideToUtf8(text);
}

// A control's text through the client's test control channel; an "error ..." text when no
// shown control has that name.
std::string ControlText(Client& client, const std::string& control) {
    std::string reply = client.Ask("text " + control);
    Json::Value text;
    if (reply.empty() || reply[0] != '"' || !Json::Reader().parse(reply, text) || !text.isString())
        return "error: " + reply;
    return text.asString();
}

// Closes the main window with the control channel and waits for the program to end.
bool CloseClient(Client& client) {
    return client.Ask("click btnClose") == "ok" && WaitFor([&] { return !client.Alive(); }, 10000);
}

// Runs the client once with LUMAT_TEST_CRASH set and returns how it ended (the waitpid status),
// or nothing when it did not end.
std::optional<int> RunCrashingClient(const char* how) {
    setenv("LUMAT_TEST_CRASH", how, 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    char* argv[] = {const_cast<char*>(LUMAT_CLIENT), nullptr};
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, LUMAT_CLIENT, nullptr, nullptr, argv, environ) == 0;
    unsetenv("LUMAT_TEST_CRASH");
    if (!started)
        return std::nullopt;
    int status = 0;
    if (WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000))
        return status;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// Runs a command and returns what it printed.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

// The crash message is the desktop's own message dialog in a process of its own: raised, then
// answered with a real Return, which its OK button takes as the default.
bool AnswerCrashMessage() {
    return Xdo("search --onlyvisible --name '^except$' windowactivate --sync") &&
           (std::this_thread::sleep_for(std::chrono::milliseconds(300)), true) && Xdo("key Return");
}

// Should the crash message still be up, its process is ended by its id, so that it neither
// stays on the display nor holds the test's output open.
void EndCrashMessage() {
    std::string pid = Output("xdotool search --name '^except$' getwindowpid 2>/dev/null");
    int id = std::atoi(pid.c_str());
    if (id > 0 && id != getpid())
        kill(id, SIGTERM);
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
        std::filesystem::path script = env_.root() / "stand-in-installer.sh";
        lumat::test::WriteFile(script, "#!/bin/sh\ncp \"$1\" '" + InstallerCopy().string() +
                                           "'\nprintf '%s\\n' \"$1\" >> '" +
                                           InstallerRecord().string() + "'\n");
        chmod(script.c_str(), 0700);
        lumat::test::WriteFile(
            env_.dataHome() / "applications" / "lumat-stand-in-installer.desktop",
            "[Desktop Entry]\nType=Application\nName=Stand-in installer\nExec=" + script.string() +
                " %f\nMimeType=" + kPackageType + ";\n");
        lumat::test::WriteFile(env_.configHome() / "mimeapps.list",
                               std::string("[Default Applications]\n") + kPackageType +
                                   "=lumat-stand-in-installer.desktop\n");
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
        int count = 0;
        for (const std::string& line : store_->Lines())
            if (line.find(" GET " + target + " -> ") != std::string::npos)
                ++count;
        return count;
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
    EXPECT_EQ(ControlText(*client, "context"), LanguageText(L"Message", L"HasUpdate"));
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
