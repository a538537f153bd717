// The real client against the real lumat-devstore under the test display, as a user works
// it: a real click on "未登录" opens the user info panel, its login button opens the login
// dialog, the phone number and the code the store sent are typed with real keys, and the
// nickname and head picture the store reports then show in the title bar and the panel;
// WeChat and QQ logins go through the store's authorisation page; the panel's logout resets
// the tabs; a session the store ended shows the forced-logout notice at the next start.
// Where to point is asked of the client's test control channel ("where", "pagepoint");
// the pointer and keys themselves are real X input through xdotool.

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
            Screenshot("login_e2e_failed_" + request.substr(0, request.find(' ')));
            return false;
        }
        // The pointer rests a moment first, as a hand does, so the control is hot when pressed.
        return Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y)) &&
               (std::this_thread::sleep_for(std::chrono::milliseconds(150)), true) &&
               Xdo("click 1");
    }

    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

class LoginE2E : public testing::Test {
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
        EXPECT_TRUE(client->WaitState([&](const Json::Value& s) {
            return s["views"]["web_opt01"]["ready"].asString() == Store("/ppt.html");
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return client;
    }

    std::string Store(const std::string& path) { return store_->Url("Store") + path; }

    // The store's own record of the user a token belongs to.
    Json::Value UserRecord(const std::string& token) {
        lumat::test::HttpCall call;
        call.url = store_->Url("Api") + "/api/user/userinfo.html";
        call.method = "POST";
        call.body = "";
        call.caFile = store_->caFile().string();
        call.headers = {"X-token: " + token};
        return lumat::test::JsonOf(lumat::test::Http(call).body)["data"];
    }

    // Closes the message box in front with a real click on its button. Its text control
    // ("context") is looked for first: the login dialog behind it has a btnClose too.
    void CloseMessageBox(Client& client, const std::string& screenshot) {
        ASSERT_TRUE(WaitFor([&] { return client.Shows("context"); }, 20000))
            << "no message box came";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!screenshot.empty())
            Screenshot(screenshot);
        EXPECT_TRUE(client.RealClick("btnClose"));
        EXPECT_TRUE(WaitFor([&] { return !client.Shows("context"); }, 10000));
    }

    // "未登录" opens the panel; its login button opens the login dialog.
    void OpenLoginDialog(Client& client, const std::string& screenshot) {
        ASSERT_TRUE(client.RealClick("btnLogin"));
        ASSERT_TRUE(client.WaitState([](const Json::Value& s) {
            return s["panel"].isObject() && s["panel"]["login"].asBool();
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!screenshot.empty())
            Screenshot(screenshot);
        ASSERT_TRUE(client.RealClick("btnLogin"));
        ASSERT_TRUE(WaitFor([&] { return client.Shows("userMobile"); }, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }

    // Waits for the title bar to show the store's name for the user, and returns it.
    std::string WaitForNickname(Client& client, const std::string& expected) {
        std::string nickname;
        client.WaitState([&](const Json::Value& s) {
            nickname = s["nickname"].asString();
            return s["userTab"].asInt() == 1 && nickname.find(expected) != std::string::npos;
        });
        return nickname;
    }

    TempEnv env_;
    lumat::test::DesktopLock desktop_;
    std::unique_ptr<DevStore> store_;
};

TEST_F(LoginE2E, AnSmsLoginFromThePanelShowsTheUserAndLoggingOutResetsTheTabs) {
    const std::string phone = "13800138123";
    auto client = StartClient();
    Screenshot("login_e2e_01_logged_out");
    OpenLoginDialog(*client, "login_e2e_02_panel_logged_out");
    Screenshot("login_e2e_03_login_dialog");

    // The phone number, typed; the code request; the code the store sent, typed.
    ASSERT_TRUE(client->RealClick("userMobile"));
    ASSERT_TRUE(Xdo("type --delay 80 " + phone));
    ASSERT_TRUE(client->RealClick("btnSendVeryfyCode"));
    CloseMessageBox(*client, "login_e2e_04_code_sent");
    std::string code;
    ASSERT_TRUE(WaitFor(
        [&] {
            Json::Value reply = lumat::test::JsonOf(
                lumat::test::Get(store_->Url("Api") + "/devstore/last-sms?phone=" + phone,
                                 store_->caFile().string())
                    .body);
            code = reply["data"]["code"].asString();
            return reply["code"].asInt() == 1 && code.size() == 6;
        },
        10000));
    ASSERT_TRUE(client->RealClick("verifyCode"));
    ASSERT_TRUE(Xdo("type --delay 80 " + code));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("login_e2e_05_code_typed");
    ASSERT_TRUE(client->RealClick("btnMobileLogin"));
    CloseMessageBox(*client, "login_e2e_06_login_success");

    // The saved login, and the store's name for the user in the title bar once the refresh
    // after the login has come back; the head picture the store names is downloaded.
    std::wstring token;
    ASSERT_TRUE(lumat::platform::RegGetString(Hive::CurrentUser, kLumatKey,
                                              lumat::app::reg::kAccount, token));
    Json::Value record = UserRecord(lumat::platform::WideToUtf8(token));
    std::string name = record["user"].asString();
    ASSERT_FALSE(name.empty());
    EXPECT_NE(WaitForNickname(*client, name).find(name), std::string::npos);
    std::filesystem::path picture = env_.dataFolder() / "pic_head.jpg";
    EXPECT_TRUE(WaitFor(
        [&] {
            std::error_code error;
            return std::filesystem::file_size(picture, error) > 0 && !error;
        },
        15000));
    Json::Value state = client->State();
    EXPECT_TRUE(state["favoritesVisible"].asBool());
    EXPECT_TRUE(state["downloadsVisible"].asBool());
    Screenshot("login_e2e_07_logged_in");

    // The panel now shows the user with the picture.
    ASSERT_TRUE(client->RealClick("userNickname"));
    ASSERT_TRUE(client->WaitState([&](const Json::Value& s) {
        return s["panel"].isObject() && s["panel"]["account"].asString() == name;
    }));
    state = client->State();
    EXPECT_TRUE(state["panel"]["picture"].asBool());
    EXPECT_FALSE(state["panel"]["login"].asBool());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("login_e2e_08_panel_logged_in");

    // The user goes to "我的下载", then logs out from the panel.
    ASSERT_TRUE(Xdo("key Escape"));
    ASSERT_TRUE(client->WaitState([](const Json::Value& s) { return s["panel"].isNull(); }));
    ASSERT_TRUE(client->RealClick("Option06"));
    ASSERT_TRUE(client->WaitState([](const Json::Value& s) { return s["switch"].asInt() == 5; }));
    size_t from = store_->Lines().size();
    ASSERT_TRUE(client->RealClick("userNickname"));
    ASSERT_TRUE(client->WaitState([](const Json::Value& s) { return s["panel"].isObject(); }));
    ASSERT_TRUE(client->RealClick("UserInfoUnLogin"));
    ASSERT_TRUE(client->WaitState(
        [](const Json::Value& s) { return s["panel"].isNull() && s["userTab"].asInt() == 0; }));
    state = client->State();
    EXPECT_EQ(state["switch"].asInt(), 0);
    EXPECT_EQ(state["remembered"].asInt(), 0);
    EXPECT_EQ(state["selected"].asString(), "Option01");
    EXPECT_FALSE(state["favoritesVisible"].asBool());
    EXPECT_FALSE(state["downloadsVisible"].asBool());
    EXPECT_TRUE(store_->WaitForLine(" GET /api/public_api/logout -> ", 10000, from).has_value());
    EXPECT_FALSE(lumat::platform::RegGetString(Hive::CurrentUser, kLumatKey,
                                               lumat::app::reg::kAccount, token));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Screenshot("login_e2e_09_logged_out_again");
}

TEST_F(LoginE2E, TheStoresLoginButtonOpensTheLoginDialogAndClosingItChangesNothing) {
    auto client = StartClient();
    ASSERT_TRUE(client->RealClickPage("button[data-cmd=\"login\"]"));
    ASSERT_TRUE(WaitFor([&] { return client->Shows("userMobile"); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Screenshot("login_e2e_12_from_the_store_page");
    // The dialog's own close button, found while the dialog is in front.
    ASSERT_TRUE(client->RealClick("btnClose"));
    ASSERT_TRUE(WaitFor([&] { return !client->Shows("userMobile"); }, 10000));
    Json::Value state = client->State();
    EXPECT_EQ(state["userTab"].asInt(), 0);
    EXPECT_FALSE(state["favoritesVisible"].asBool());
    EXPECT_TRUE(client->Alive());
    std::wstring token;
    EXPECT_FALSE(lumat::platform::RegGetString(Hive::CurrentUser, kLumatKey,
                                               lumat::app::reg::kAccount, token));
}

// Disabled until the browser engine trusts the certificate authority that servers.ini names:
// the store's authorisation pages come from the API server over HTTPS, and WebKit checks
// them against the system's authorities only, so against the local store's own authority the
// browser dialog shows its lost-page screen instead of the page. Run it with
// --gtest_also_run_disabled_tests once the engine takes that authority.
TEST_F(LoginE2E, DISABLED_WeChatAndQqLoginsGoThroughTheStoresAuthorisationPage) {
    struct Case {
        const char* button;
        const char* nickname;
        uint32_t loginType;
    };
    auto client = StartClient();
    for (const Case& c : {Case{"btnWeChat", "微信测试用户", 3}, Case{"btnQQ", "QQ测试用户", 2}}) {
        SCOPED_TRACE(c.button);
        OpenLoginDialog(*client, "");
        ASSERT_TRUE(client->RealClick(c.button));
        // The store's page in the browser dialog: the nickname typed, then "同意授权".
        ASSERT_TRUE(client->RealClickPage("#nickname"));
        ASSERT_TRUE(Xdo("key ctrl+a BackSpace"));
        ASSERT_TRUE(Xdo("type --delay 80 '" + std::string(c.nickname) + "'"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Screenshot(std::string("login_e2e_") + c.button + "_page");
        ASSERT_TRUE(client->RealClickPage("#allow"));
        CloseMessageBox(*client, "");
        EXPECT_NE(WaitForNickname(*client, c.nickname).find(c.nickname), std::string::npos);
        uint32_t type = 0;
        EXPECT_TRUE(lumat::platform::RegGetDword(Hive::CurrentUser, kLumatKey,
                                                 lumat::app::reg::kLoginType, type));
        EXPECT_EQ(type, c.loginType);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Screenshot(std::string("login_e2e_") + c.button + "_logged_in");

        // Out again through the panel, for the next way in.
        ASSERT_TRUE(client->RealClick("userNickname"));
        ASSERT_TRUE(client->WaitState([](const Json::Value& s) { return s["panel"].isObject(); }));
        ASSERT_TRUE(client->RealClick("UserInfoUnLogin"));
        ASSERT_TRUE(
            client->WaitState([](const Json::Value& s) { return s["userTab"].asInt() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

TEST_F(LoginE2E, ASessionTheStoreEndedShowsTheForcedLogoutNoticeAtTheNextStart) {
    std::string token = lumat::test::SmsLogin(*store_, "13800138456");
    ASSERT_FALSE(token.empty());
    int id = UserRecord(token)["id"].asInt();
    ASSERT_GT(id, 0);
    lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kAccount,
                                  lumat::platform::Utf8ToWide(token));
    lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kNickName,
                                  L"13800138456");
    lumat::platform::RegSetDword(Hive::CurrentUser, kLumatKey, lumat::app::reg::kLoginType, 1);
    {
        // With the session alive the saved login holds.
        auto client = StartClient();
        ASSERT_TRUE(
            client->WaitState([](const Json::Value& s) { return s["userTab"].asInt() == 1; }));
        Screenshot("login_e2e_10_before_revoke");
    }

    lumat::test::HttpReply revoked =
        lumat::test::Post(store_->Url("Api") + "/devstore/revoke?user_id=" + std::to_string(id), "",
                          store_->caFile().string());
    ASSERT_EQ(lumat::test::JsonOf(revoked.body)["code"].asInt(), 1) << revoked.body;

    auto client = StartClient();
    std::string toast;
    EXPECT_TRUE(client->WaitState([&](const Json::Value& s) {
        toast = s["toast"].asString();
        return !toast.empty();
    }));
    Screenshot("login_e2e_11_forced_logout");
    EXPECT_EQ(toast, "您的账号已在其他地方登录或登录已过期，请重新登录");
    EXPECT_EQ(client->State()["userTab"].asInt(), 0);
    std::wstring account;
    EXPECT_FALSE(lumat::platform::RegGetString(Hive::CurrentUser, kLumatKey,
                                               lumat::app::reg::kAccount, account));
}

}  // namespace
