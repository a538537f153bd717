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

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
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
using lumat::test::e2e::Screenshot;
using lumat::test::e2e::WaitFor;
using lumat::test::e2e::Xdo;

class LoginE2E : public testing::Test {
  protected:
    void SetUp() override { store_ = lumat::test::e2e::StartStore(env_); }

    std::unique_ptr<Client> StartClient() {
        auto client = std::make_unique<Client>(LUMAT_CLIENT, env_.root() / "control.sock");
        EXPECT_TRUE(client->WaitReady()) << "the client did not come up";
        // The first page is up, so the window has its place on the screen.
        EXPECT_TRUE(client->WaitForView("web_opt01", Store("/ppt.html")));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return client;
    }

    std::string Store(const std::string& path) { return store_->Url("Store") + path; }

    Json::Value UserRecord(const std::string& token) {
        return lumat::test::e2e::StoreUserRecord(*store_, token);
    }

    // Screenshots of the shared login steps, under this test's names.
    static lumat::test::e2e::StepShot Shots(const std::map<std::string, std::string>& names) {
        return [names](const std::string& step) {
            auto name = names.find(step);
            if (name != names.end())
                Screenshot(name->second);
        };
    }

    TempEnv env_;
    lumat::test::DesktopLock desktop_;
    std::unique_ptr<DevStore> store_;
};

TEST_F(LoginE2E, AnSmsLoginFromThePanelShowsTheUserAndLoggingOutResetsTheTabs) {
    const std::string phone = "13800138123";
    auto client = StartClient();
    Screenshot("login_e2e_01_logged_out");
    // The phone number, typed; the code request; the code the store sent, typed.
    const auto shots = Shots({{"panel_logged_out", "login_e2e_02_panel_logged_out"},
                              {"login_dialog", "login_e2e_03_login_dialog"},
                              {"code_sent", "login_e2e_04_code_sent"},
                              {"code_typed", "login_e2e_05_code_typed"},
                              {"login_success", "login_e2e_06_login_success"}});
    ASSERT_TRUE(lumat::test::e2e::OpenLoginDialog(*client, shots));
    ASSERT_TRUE(lumat::test::e2e::LogInBySms(*client, *store_, phone, shots));

    // The saved login, and the store's name for the user in the title bar once the refresh
    // after the login has come back; the head picture the store names is downloaded.
    std::wstring token;
    ASSERT_TRUE(lumat::platform::RegGetString(Hive::CurrentUser, kLumatKey,
                                              lumat::app::reg::kAccount, token));
    Json::Value record = UserRecord(lumat::platform::WideToUtf8(token));
    std::string name = record["user"].asString();
    ASSERT_FALSE(name.empty());
    EXPECT_NE(lumat::test::e2e::WaitForNickname(*client, name).find(name), std::string::npos);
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

// The store's authorisation pages come from the API server over HTTPS, vouched for by the
// local store's own authority, which the browser engine learns from servers.ini.
TEST_F(LoginE2E, WeChatAndQqLoginsGoThroughTheStoresAuthorisationPage) {
    struct Case {
        const char* button;
        const char* nickname;
        uint32_t loginType;
    };
    auto client = StartClient();
    for (const Case& c : {Case{"btnWeChat", "微信测试用户", 3}, Case{"btnQQ", "QQ测试用户", 2}}) {
        SCOPED_TRACE(c.button);
        // The store's page in the browser dialog: the nickname typed, then "同意授权".
        const std::string page = std::string("login_e2e_") + c.button + "_page";
        ASSERT_TRUE(lumat::test::e2e::LogInThroughAuthorisationPage(
            *client, c.button, c.nickname, Shots({{"authorisation_page", page}})));
        uint32_t type = 0;
        EXPECT_TRUE(lumat::platform::RegGetDword(Hive::CurrentUser, kLumatKey,
                                                 lumat::app::reg::kLoginType, type));
        EXPECT_EQ(type, c.loginType);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Screenshot(std::string("login_e2e_") + c.button + "_logged_in");

        // Out again through the panel, for the next way in.
        ASSERT_TRUE(lumat::test::e2e::LogOutFromPanel(*client));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

TEST_F(LoginE2E, ASessionTheStoreEndedShowsTheForcedLogoutNoticeAtTheNextStart) {
    std::string token = lumat::test::e2e::SaveLogin(*store_, "13800138456");
    ASSERT_FALSE(token.empty());
    int id = UserRecord(token)["id"].asInt();
    ASSERT_GT(id, 0);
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
