// The real client's self-update against the real lumat-devstore under the test display, as a
// user works it: the store announces a newer version, "检查更新" from the ≡ menu (real
// clicks through xdotool) downloads it while a desktop notification shows, asks, and on Yes
// hands the installer to the desktop's handler for packages. A crash leaves a dump that the
// next normal start uploads to the store's statistics server and then deletes.
//
// What cannot exist on the test display is stood in for outside the client's code: the
// notification service is the test's own on a private session bus, and the package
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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/crash.h"
#include "app/language.h"
#include "app/settings.h"
#include "devstore_harness.h"
#include "gui_support.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"

extern char** environ;

namespace {

using lumat::platform::Hive;
using lumat::platform::kLumatKey;
using lumat::test::DevStore;
using lumat::test::TempEnv;
using Clock = std::chrono::steady_clock;

constexpr char kInstalledVersion[] = "1.0.0";
constexpr char kAnnouncedVersion[] = "2.0.0";
constexpr char kPackageType[] = "application/vnd.debian.binary-package";

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Real X input: xdotool drives XTest, so the client hears it as a user's hand.
bool Xdo(const std::string& arguments) {
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

void Screenshot(const std::string& name) {
    std::filesystem::create_directories(LUMAT_SCREENSHOT_DIR);
    std::string command = "import -window root '" + std::string(LUMAT_SCREENSHOT_DIR) + "/" + name +
                          ".png' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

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

constexpr char kNotificationsIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// The desktop's notification service on the private session bus: owns the well-known name on
// a connection and thread of its own, records "Notify <summary>|<body>" and "Close <id>" for
// every call and answers Notify with ids counting from 70.
class NotificationService {
  public:
    explicit NotificationService(const std::string& address) {
        std::unique_lock<std::mutex> lock(mutex_);
        thread_ = std::thread([this, address] { Run(address); });
        started_.wait(lock, [this] { return ready_; });
    }
    ~NotificationService() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    bool Owned() const { return owned_; }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    void Run(const std::string& address) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &NotificationService::OnCall, nullptr, nullptr, {}};
        guint registration = 0;
        if (connection != nullptr) {
            registration = g_dbus_connection_register_object(
                connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                owned_ = result == 1;
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_ = true;
        }
        started_.notify_all();
        g_main_loop_run(loop_);
        if (connection != nullptr) {
            g_dbus_connection_unregister_object(connection, registration);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
        auto* self = static_cast<NotificationService*>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (g_strcmp0(method, "Notify") == 0) {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            gint32 expire = 0;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary,
                          &body, &actions, &hints, &expire);
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            self->calls_.push_back(std::string("Notify ") + summary + "|" + body);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++self->id_));
        } else {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            self->calls_.push_back("Close " + std::to_string(id));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable started_;
    bool ready_ = false;
    bool owned_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::vector<std::string> calls_;
    guint32 id_ = 70;
};

// The client binary; with a control socket, its test control channel
// (src/mainframe/test_control.h).
class Client {
  public:
    explicit Client(const std::filesystem::path& socketPath, const char* testCrash = nullptr)
        : socket_(socketPath) {
        std::filesystem::remove(socket_);
        setenv("LUMAT_TEST_CONTROL", socket_.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        if (testCrash != nullptr)
            setenv("LUMAT_TEST_CRASH", testCrash, 1);
        char* argv[] = {const_cast<char*>(LUMAT_CLIENT), nullptr};
        if (posix_spawn(&pid_, LUMAT_CLIENT, nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        unsetenv("LUMAT_TEST_CONTROL");
        unsetenv("LUMAT_TEST_CRASH");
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
    // Waits for the exit: the status waitpid gave, or nothing.
    std::optional<int> WaitExit(int timeoutMs) {
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs))
            return std::nullopt;
        pid_ = -1;
        return status;
    }

    // Waits until the named control shows (in an open menu, the window in front or the main
    // window) and clicks its middle with the real pointer.
    bool RealClick(const std::string& control, int timeoutMs = 20000) {
        int x = 0, y = 0;
        std::string last;
        if (!WaitFor(
                [&] {
                    last = Ask("where " + control);
                    return std::sscanf(last.c_str(), "%d,%d", &x, &y) == 2;
                },
                timeoutMs)) {
            ADD_FAILURE() << control << ": " << last;
            return false;
        }
        // The pointer rests a moment first, as a hand does, so the control is hot when pressed.
        return Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y)) &&
               (std::this_thread::sleep_for(std::chrono::milliseconds(150)), true) &&
               Xdo("click 1");
    }
    bool Shows(const std::string& control) {
        return Ask("where " + control).rfind("error", 0) != 0;
    }
    std::string Text(const std::string& control) {
        std::string reply = Ask("text " + control);
        return reply.rfind("text ", 0) == 0 ? reply.substr(5) : "error: " + reply;
    }

  private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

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
        notifications_ = std::make_unique<NotificationService>(g_test_dbus_get_bus_address(bus_));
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
        auto client = std::make_unique<Client>(env_.root() / "control.sock");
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
    std::unique_ptr<NotificationService> notifications_;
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
        "Notify " + LanguageText(L"Text", L"DownloadingUpdate") + "|" +
            LanguageText(L"Text", L"ProductName"),
        "Close 71"};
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

    EXPECT_EQ(client->Ask("click btnClose"), "ok");
    ASSERT_TRUE(client->WaitExit(10000).has_value());
}

TEST_F(UpdateE2E, ACrashDumpIsUploadedByTheNextStartAndThenDeleted) {
    const std::filesystem::path dump = env_.dataFolder() / lumat::app::kCrashDumpName;
    {
        Client crashing(env_.root() / "crash.sock", "segv");
        std::optional<int> status = crashing.WaitExit(30000);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << *status;
    }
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
    EXPECT_EQ(client->Ask("click btnClose"), "ok");
    ASSERT_TRUE(client->WaitExit(10000).has_value());
}

}  // namespace
