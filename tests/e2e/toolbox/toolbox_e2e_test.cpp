// The real client binary's toolbox against the real lumat-devstore under the test display.
// On a machine without a package the toolbox button is hidden; the package update at start
// fetches the store's package and the button appears without a restart. A real click opens
// the pop-up with the store's rows; a real click on a tool's "获取" downloads its installer
// from the store's toolbox server and runs it (the store's installers are scripts that
// record their folder as Path in the machine hive), after which the row offers "打开".
// The client is read through its test control channel (LUMAT_TEST_CONTROL); what it asked
// the store for is read from the store's console.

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
#include "gui_support.h"
#include "platform/registry.h"
#include "support/temp_env.h"

extern char** environ;

namespace {

using lumat::test::DevStore;
using lumat::test::TempEnv;
using Clock = std::chrono::steady_clock;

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

bool RealClickAt(int x, int y) {
    // The pointer rests a moment first, as a hand does, so the control is hot when pressed.
    if (!Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y)))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return Xdo("click 1");
}

void Screenshot(const std::string& name) {
    std::filesystem::create_directories(LUMAT_SCREENSHOT_DIR);
    std::string command = "import -window root '" + std::string(LUMAT_SCREENSHOT_DIR) + "/" + name +
                          ".png' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The client binary with its test control channel (src/mainframe/test_control.h).
class Client {
  public:
    explicit Client(const std::filesystem::path& socketPath) : socket_(socketPath) {
        std::filesystem::remove(socket_);
        setenv("LUMAT_TEST_CONTROL", socket_.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        char* argv[] = {const_cast<char*>(LUMAT_CLIENT), nullptr};
        if (posix_spawn(&pid_, LUMAT_CLIENT, nullptr, nullptr, argv, environ) != 0)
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
    Json::Value Parse(const std::string& request) {
        Json::Value value;
        Json::Reader().parse(Ask(request), value);
        return value;
    }
    Json::Value State() { return Parse("state"); }
    Json::Value Toolbox() { return Parse("toolbox"); }
    bool WaitToolbox(const std::function<bool(const Json::Value&)>& pred, int timeoutMs = 30000) {
        return WaitFor([&] { return pred(Toolbox()); }, timeoutMs);
    }
    bool Alive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits for the exit; the exit code, or -1.
    int Wait(int timeoutMs) {
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs))
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits until the named control of the main window shows and clicks its middle.
    bool RealClick(const std::string& control, int timeoutMs = 20000) {
        int x = 0, y = 0;
        if (!WaitFor(
                [&] { return std::sscanf(Ask("where " + control).c_str(), "%d,%d", &x, &y) == 2; },
                timeoutMs))
            return false;
        return RealClickAt(x, y);
    }

  private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// The index of the pop-up's row whose property text holds the text, or -1.
int RowWith(const Json::Value& toolbox, const std::string& text) {
    const Json::Value& rows = toolbox["rows"];
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i)
        if (rows[i]["props"].asString().find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

int CountRequests(const DevStore& store, const std::string& target) {
    int count = 0;
    for (const std::string& line : store.Lines())
        if (line.find(" GET " + target + " -> ") != std::string::npos)
            ++count;
    return count;
}

class ToolboxE2E : public testing::Test {
  protected:
    void SetUp() override {
        store_ = std::make_unique<DevStore>(env_.root() / "store");
        std::filesystem::copy_file(store_->serversIni(), env_.serversIni(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::unique_ptr<Client> StartClient() {
        auto client = std::make_unique<Client>(env_.root() / "control.sock");
        EXPECT_TRUE(WaitFor([&] { return client->Alive() && client->State().isObject(); }, 30000))
            << "the client did not come up";
        // The first page is up, so the window has its place on the screen.
        EXPECT_TRUE(WaitFor(
            [&] {
                return client->State()["views"]["web_opt01"]["ready"].asString() ==
                       store_->Url("Store") + "/ppt.html";
            },
            30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return client;
    }

    std::filesystem::path Package() { return env_.dataFolder() / "toolbox.dat"; }

    TempEnv env_;
    lumat::test::DesktopLock desktop_;
    std::unique_ptr<DevStore> store_;
};

TEST_F(ToolboxE2E, TheButtonAppearsWithTheFirstPackageAndAToolIsInstalledFromTheStore) {
    ASSERT_FALSE(std::filesystem::exists(Package()));
    auto client = StartClient();

    // The first package arrives while the client runs, and the button shows at once.
    ASSERT_TRUE(client->WaitToolbox([](const Json::Value& t) { return t["button"].asBool(); }))
        << "the toolbox button never showed";
    EXPECT_TRUE(std::filesystem::exists(Package()));
    EXPECT_EQ(CountRequests(*store_, "/lumat/version.html"), 1);
    EXPECT_EQ(CountRequests(*store_, "/lumat/toolbox.zip"), 1);
    std::wstring version;
    lumat::platform::RegGetString(lumat::platform::Hive::CurrentUser, lumat::platform::kLumatKey,
                                  L"ToolboxVersion", version);
    EXPECT_EQ(version, L"1.0.0");
    Screenshot("toolbox_e2e_button");

    // The pop-up opens under the button with the store's rows.
    ASSERT_TRUE(client->RealClick("btnToolBox"));
    ASSERT_TRUE(client->WaitToolbox(
        [](const Json::Value& t) { return t["shown"].asBool() && t["rows"].size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("toolbox_e2e_popup");
    Json::Value toolbox = client->Toolbox();
    const int web = RowWith(toolbox, "url=");
    ASSERT_GE(web, 0);
    EXPECT_EQ(toolbox["rows"][web]["caption"].asString(), "了解");
    const int tool = RowWith(toolbox, "installer=LumatCapture_Setup.exe");
    ASSERT_GE(tool, 0);
    EXPECT_EQ(toolbox["rows"][tool]["caption"].asString(), "获取");

    // "获取": the installer comes from the store's toolbox server and runs; the tool then
    // has its folder, and the row offers to open it.
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(toolbox["rows"][tool]["point"].asCString(), "%d,%d", &x, &y), 2);
    ASSERT_TRUE(RealClickAt(x, y));
    ASSERT_TRUE(client->WaitToolbox([&](const Json::Value& t) {
        return t["rows"][tool]["caption"].asString() == "打开" &&
               t["rows"][tool]["buttonVisible"].asBool() && t["rows"][tool]["enabled"].asBool();
    })) << client->Ask("toolbox");
    EXPECT_EQ(CountRequests(*store_, "/download/LumatCapture_Setup.exe"), 1);
    std::wstring path;
    ASSERT_TRUE(lumat::platform::RegGetString(lumat::platform::Hive::LocalMachine,
                                              L"Software\\LumatCapture", L"Path", path));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(path) / "LumatCapture"));
    EXPECT_TRUE(client->Toolbox()["shown"].asBool());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("toolbox_e2e_installed");

    // Escape hides the pop-up; the next start finds the package and shows the button at once,
    // without asking the server again the same day.
    ASSERT_TRUE(Xdo("key Escape"));
    EXPECT_TRUE(client->WaitToolbox([](const Json::Value& t) { return !t["shown"].asBool(); }));
    // Closing the window with the pop-up made ends the program. (The request's own reply may
    // be lost when the window goes before the channel thread sends it, so the exit is what
    // counts.)
    client->Ask("click btnClose");
    EXPECT_EQ(client->Wait(10000), 0);
    client.reset();
    auto again = StartClient();
    EXPECT_TRUE(again->Toolbox()["button"].asBool());
    EXPECT_EQ(CountRequests(*store_, "/lumat/version.html"), 1);
    // The installed tool keeps its "打开" in the new session.
    ASSERT_TRUE(again->RealClick("btnToolBox"));
    ASSERT_TRUE(again->WaitToolbox([&](const Json::Value& t) {
        return t["shown"].asBool() && t["rows"][tool]["caption"].asString() == "打开";
    }));
}

}  // namespace
