// The real client against the real lumat-devstore under the test display, as a user buys a
// membership and works with referral codes: a build for partner "360" pays through the
// demo SDK (the status box it asks for, then the dialog closing as paid), a build for any
// other partner pays on the store's own payment page, which reports "PayResult"; either
// way the client says "PaySuccess" and the panel then shows the VIP period. The user's own
// code is shown and copied, and a friend's code is entered and bound. Where to point is
// asked of the client's test control channel; the pointer and keys are real X input.

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <string>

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
using lumat::test::e2e::Rest;
using lumat::test::e2e::Screenshot;
using lumat::test::e2e::WaitFor;
using lumat::test::e2e::Xdo;

// The beginnings of the message texts of the language file.
constexpr char kPaySuccessText[] = "支付成功";
constexpr char kStatusBoxText[] = "订单正在支付处理中";

class PurchaseE2E : public testing::Test {
  protected:
    void SetUp() override { store_ = lumat::test::e2e::StartStore(env_); }

    // The client in an installation folder of its own, beside the demo SDK; for a partner
    // build, with an oem.ini naming the partner.
    std::filesystem::path Install(const std::string& partnerId) {
        return lumat::test::e2e::InstallClient(env_, partnerId, LUMAT_DEMO_SDK);
    }

    // A user logged in at the store, the login saved as the client saves it. Returns the token.
    std::string SaveLogin(const std::string& phone) {
        return lumat::test::e2e::SaveLogin(*store_, phone);
    }

    std::unique_ptr<Client> StartClient(const std::filesystem::path& executable) {
        auto client = std::make_unique<Client>(executable, env_.root() / "control.sock");
        EXPECT_TRUE(client->WaitReady()) << "the client did not come up";
        EXPECT_TRUE(client->WaitForView("web_opt01", Store("/ppt.html")));
        // The saved login holds once the refresh at start has come back.
        EXPECT_TRUE(
            client->WaitState([](const Json::Value& s) { return s["userTab"].asInt() == 1; }));
        Rest(500);
        return client;
    }

    std::string Store(const std::string& path) { return store_->Url("Store") + path; }

    Json::Value UserRecord(const std::string& token) {
        return lumat::test::e2e::StoreUserRecord(*store_, token);
    }

    // Waits for a message box, checks its text, and closes it with a real click.
    void CloseMessageBox(Client& client, const std::string& expected,
                         const std::string& screenshot) {
        EXPECT_TRUE(lumat::test::e2e::CloseMessageBox(client, expected, screenshot));
    }

    // Opens the user info panel and clicks one of its buttons.
    void ClickPanelButton(Client& client, const std::string& button,
                          const std::string& screenshot) {
        ASSERT_TRUE(lumat::test::e2e::OpenPanel(client));
        if (!screenshot.empty())
            Screenshot(screenshot);
        ASSERT_TRUE(client.RealClick(button));
    }

    // After a payment: the panel shows the VIP period the store now holds.
    void ExpectVipPeriodInPanel(Client& client, const std::string& token, const std::string& shot) {
        EXPECT_TRUE(lumat::test::e2e::PanelShowsVipPeriod(
            client, *store_, token, [&](const std::string&) { Screenshot(shot); }));
    }

    TempEnv env_;
    lumat::test::DesktopLock desktop_;
    std::unique_ptr<DevStore> store_;
};

TEST_F(PurchaseE2E, APartner360BuildPaysThroughTheDemoSdkAndTheClientCongratulates) {
    const std::string token = SaveLogin("13800138301");
    const std::filesystem::path client = Install("360");
    auto app = StartClient(client);
    // The partner account was fetched and the SDK initialised with it.
    ASSERT_TRUE(store_->WaitForLine("/api_rok/lumat/ly360/init", 30000).has_value());
    EXPECT_EQ(UserRecord(token)["user_type"].asInt(), 0);

    const size_t from = store_->Lines().size();
    ClickPanelButton(*app, "UserInfoVip", "purchase_e2e_01_panel");
    ASSERT_TRUE(store_->WaitForLine("GET /client_pay_ly_360/index.html", 20000, from).has_value());
    // The plans are in; the user pays with the partner's button.
    ASSERT_TRUE(app->RealClickPage("html[data-ready='1'] #pay360:not([disabled])"));
    Rest(200);
    Screenshot("purchase_e2e_02_partner_page");
    // The SDK reports "paying" from its own thread; the box waits for the user.
    CloseMessageBox(*app, kStatusBoxText, "purchase_e2e_03_status_box");
    // Then the SDK completes the order, the dialog closes as paid and the client says so.
    CloseMessageBox(*app, kPaySuccessText, "purchase_e2e_04_pay_success");
    EXPECT_FALSE(app->Shows("web_opt"));
    EXPECT_EQ(UserRecord(token)["user_type"].asInt(), 1);
    ExpectVipPeriodInPanel(*app, token, "purchase_e2e_05_panel_vip");
}

TEST_F(PurchaseE2E, WithoutThePartnerIdTheStoresPayPageCompletesWithPayResult) {
    const std::string token = SaveLogin("13800138302");
    auto app = StartClient(Install(""));

    const size_t from = store_->Lines().size();
    ClickPanelButton(*app, "UserInfoVip", "");
    ASSERT_TRUE(store_->WaitForLine("GET /pay/index.html", 20000, from).has_value());
    // The store shows the payment code; the demo's "paid" button stands for the user's phone.
    ASSERT_TRUE(app->RealClickPage("html[data-ready='1'] #simulate:not([disabled])"));
    Rest(300);
    Screenshot("purchase_e2e_06_web_page_paid");
    CloseMessageBox(*app, kPaySuccessText, "purchase_e2e_07_pay_success");
    EXPECT_FALSE(app->Shows("web_opt"));
    ExpectVipPeriodInPanel(*app, token, "purchase_e2e_08_panel_vip");
}

TEST_F(PurchaseE2E, ClosingThePaymentDialogUnpaidShowsNoCongratulation) {
    SaveLogin("13800138303");
    auto app = StartClient(Install(""));
    const size_t from = store_->Lines().size();
    ClickPanelButton(*app, "UserInfoVip", "");
    ASSERT_TRUE(store_->WaitForLine("GET /pay/index.html", 20000, from).has_value());
    ASSERT_TRUE(WaitFor([&] { return app->Shows("web_opt"); }, 20000));
    Rest(500);
    const size_t closing = store_->Lines().size();
    ASSERT_TRUE(app->RealClick("btnClose"));
    ASSERT_TRUE(WaitFor([&] { return !app->Shows("web_opt"); }, 10000));
    // The refresh after the dialog still comes, and no box does.
    EXPECT_TRUE(store_->WaitForLine("/api/user/userinfo", 10000, closing).has_value());
    Rest(1500);
    EXPECT_FALSE(app->Shows("context"));
}

TEST_F(PurchaseE2E, TheOwnCodeIsShownAndCopiedAndAFriendsCodeIsBound) {
    // The friend who recommended the store, with a code of their own.
    const std::string friendToken = lumat::test::SmsLogin(*store_, "13800138399");
    const std::string friendCode = UserRecord(friendToken)["invite_code"].asString();
    ASSERT_FALSE(friendCode.empty());
    const std::string token = SaveLogin("13800138304");
    const Json::Value before = UserRecord(token);
    const std::string ownCode = before["invite_code"].asString();
    auto app = StartClient(Install(""));

    // "我的推荐码": the code, copied with the button, which gives way to the confirmation.
    ClickPanelButton(*app, "btn_recommend", "purchase_e2e_09_panel_referral");
    ASSERT_TRUE(WaitFor([&] { return app->Shows("btnCopyCode"); }, 20000));
    EXPECT_EQ(app->Text("RecommenderCode"), ownCode);
    Rest(300);
    Screenshot("purchase_e2e_10_own_code");
    ASSERT_TRUE(app->RealClick("btnCopyCode"));
    ASSERT_TRUE(WaitFor([&] { return app->Shows("CopyCodeOK"); }, 10000));
    EXPECT_FALSE(app->Shows("btnCopyCode"));
    Rest(300);
    Screenshot("purchase_e2e_11_own_code_copied");
    ASSERT_TRUE(app->RealClick("btnClose"));
    ASSERT_TRUE(WaitFor([&] { return !app->Shows("RecommenderCode"); }, 10000));

    // "填写推荐码": the friend's code typed and sent; the store's answer shown; closed.
    ClickPanelButton(*app, "btn_myrecommend", "");
    ASSERT_TRUE(app->RealClick("text_CDKEY"));
    ASSERT_TRUE(Xdo("type --delay 80 '" + friendCode + "'"));
    Rest(300);
    Screenshot("purchase_e2e_12_code_typed");
    ASSERT_TRUE(app->RealClick("btn_active"));
    CloseMessageBox(*app, "绑定成功", "purchase_e2e_13_code_bound");
    EXPECT_TRUE(WaitFor([&] { return !app->Shows("text_CDKEY"); }, 10000));
    EXPECT_GT(UserRecord(token)["point"].asInt(), before["point"].asInt());
}

}  // namespace
