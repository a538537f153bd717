// Every journey a user makes through the real client, in one run against one real
// lumat-devstore under the test display, in the order a new user meets them: the first
// start, the tabs, the logins by SMS, WeChat and QQ, buying a membership on the store's
// payment page and through the partner SDK, the referral codes, a template downloaded,
// opened again and deleted, the update, a toolbox program installed, a crash and its dump
// sent by the next start, the logout, and a session the store ended.
//
// The client is kept from one journey to the next and started again only where a journey
// needs a new start. Every click and key is real X input (xdotool); the client's test control
// channel only says where to point and what the window shows. Each step leaves a screenshot
// named journey_<journey>_<step>_<what>, and the program ends with a table of the journeys
// and how each went. A journey that finds the client in another state than the one before it
// should have left (because that one failed) sets up what it needs itself, so that one
// failure does not take every later journey with it.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/crash.h"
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

namespace {

using lumat::platform::Hive;
using lumat::platform::kLumatKey;
using lumat::test::DevStore;
using lumat::test::FakeNotificationService;
using lumat::test::TempEnv;
using lumat::test::e2e::Client;
using lumat::test::e2e::CloseMessageBox;
using lumat::test::e2e::CountRequests;
using lumat::test::e2e::Expect;
using lumat::test::e2e::LanguageText;
using lumat::test::e2e::Rest;
using lumat::test::e2e::SavedToken;
using lumat::test::e2e::StepShot;
using lumat::test::e2e::WaitFor;
using lumat::test::e2e::Xdo;

constexpr char kInstalledVersion[] = "1.0.0";
constexpr char kAnnouncedVersion[] = "2.0.0";
constexpr char kPresentationType[] =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// The users of the run: the one who logs in by SMS (and later recommends the store to the
// one who logs in by QQ), and the names typed on the authorisation pages.
constexpr char kSmsPhone[] = "13800138123";
constexpr char kWeChatName[] = "微信测试用户";
constexpr char kQqName[] = "QQ测试用户";
// A user a journey logs in through the store when the journeys before it left none.
constexpr char kStandInPhone[] = "13800138999";

// The beginnings of message texts of the language file.
constexpr char kPaySuccessText[] = "支付成功";
constexpr char kStatusBoxText[] = "订单正在支付处理中";

// What the whole run shares: the display to itself, a private session bus with a notification
// service on it, the test's private world, the store, the desktop's stand-in programs for
// presentations and packages, and the client while it runs.
// The package packaging/build-packages.sh built with a raised version, if any.
std::filesystem::path BuiltUpdatePackage() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(LUMAT_BUILD_DIR) / "packages" / "update", error))
        if (entry.path().extension() == ".deb")
            return entry.path();
    return {};
}

class World : public testing::Environment {
  public:
    void SetUp() override {
        desktop_ = std::make_unique<lumat::test::DesktopLock>();
        // GTestDBus leaves the display alone, but it is kept whatever a GLib version does.
        const char* display = std::getenv("DISPLAY");
        const std::string keptDisplay = display != nullptr ? display : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        setenv("DBUS_SESSION_BUS_ADDRESS", g_test_dbus_get_bus_address(bus_), 1);
        if (!keptDisplay.empty())
            setenv("DISPLAY", keptDisplay.c_str(), 1);
        env_ = std::make_unique<TempEnv>();
        notifications_ =
            std::make_unique<FakeNotificationService>(g_test_dbus_get_bus_address(bus_));
        ASSERT_TRUE(notifications_->Owned());
        std::vector<std::string> storeArgs = {"--update-version", kAnnouncedVersion};
        // The client's own newer package is the update when the packages are built (make
        // check builds them first); otherwise the store's demo installer stands in.
        updatePackage = BuiltUpdatePackage();
        if (!updatePackage.empty()) {
            storeArgs.push_back("--update-installer");
            storeArgs.push_back(updatePackage.string());
        } else {
            std::fprintf(stderr,
                         "note: no update package in %s/packages/update; the store "
                         "serves its demo installer\n",
                         LUMAT_BUILD_DIR);
        }
        store = lumat::test::e2e::StartStore(*env_, storeArgs);
        lumat::platform::RegSetString(Hive::LocalMachine, kLumatKey, lumat::app::reg::kVersion,
                                      lumat::platform::Utf8ToWide(kInstalledVersion));
        // Today's automatic update check has run already: the new version comes only when the
        // user asks for it, and the first start does not fetch it unasked.
        lumat::platform::RegSetDword(Hive::CurrentUser, kLumatKey, lumat::app::reg::kUpdateDay,
                                     static_cast<uint32_t>(lumat::test::e2e::Today()));
        lumat::test::e2e::InstallStandInHandler(
            *env_, "lumat-stand-in-office", kPresentationType,
            "printf '%s\\n' \"$1\" >> '" + OpenedLog().string() + "'\n");
        lumat::test::e2e::InstallStandInHandler(
            *env_, "lumat-stand-in-installer", lumat::platform::kDebianPackageType,
            "cp \"$1\" '" + InstallerCopy().string() + "'\nprintf '%s\\n' \"$1\" >> '" +
                InstallerRecord().string() + "'\n");
        saveFolder = env_->root() / "my documents";
        std::filesystem::create_directories(saveFolder);
    }
    void TearDown() override {
        client.reset();
        store.reset();
        notifications_.reset();
        env_.reset();
        if (bus_ != nullptr) {
            g_test_dbus_down(bus_);
            g_object_unref(bus_);
            bus_ = nullptr;
        }
        desktop_.reset();
    }

    const TempEnv& env() const { return *env_; }
    FakeNotificationService& notifications() { return *notifications_; }
    // The files the stand-in programs write: each document opened, each package installed and
    // a copy of it.
    std::filesystem::path OpenedLog() const { return env_->root() / "opened-documents.txt"; }
    std::filesystem::path InstallerRecord() const { return env_->root() / "installed.txt"; }
    std::filesystem::path InstallerCopy() const { return env_->root() / "installed-copy"; }

    std::unique_ptr<DevStore> store;
    std::unique_ptr<Client> client;
    std::filesystem::path saveFolder;
    std::filesystem::path updatePackage;  // empty: the store's demo installer

  private:
    std::unique_ptr<lumat::test::DesktopLock> desktop_;
    GTestDBus* bus_ = nullptr;
    std::unique_ptr<TempEnv> env_;
    std::unique_ptr<FakeNotificationService> notifications_;
};

World* g_world = nullptr;

std::string ReadOr(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? lumat::test::ReadFile(path) : std::string();
}

class Journey : public testing::Test {
  protected:
    void SetUp() override {
        // The journey's number is its place in the run.
        const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
        const testing::TestInfo* current = testing::UnitTest::GetInstance()->current_test_info();
        for (int i = 0; i < suite->total_test_count(); ++i)
            if (suite->GetTestInfo(i) == current)
                number_ = i + 1;
        ASSERT_NE(g_world->store, nullptr) << "the store did not start";
    }

    DevStore& store() { return *g_world->store; }
    const TempEnv& env() { return g_world->env(); }
    Client& client() { return *g_world->client; }
    std::string Store(const std::string& path) { return store().Url("Store") + path; }
    Json::Value UserRecord(const std::string& token) {
        return lumat::test::e2e::StoreUserRecord(store(), token);
    }

    // The screenshot of the journey's next step.
    void Shot(const std::string& what) {
        char name[160];
        std::snprintf(name, sizeof name, "journey_%02d_%02d_%s", number_, ++step_, what.c_str());
        lumat::test::e2e::Screenshot(name);
        // Where the journey's time goes, for the one who has to make the run shorter.
        std::printf("  %s at %.1f s\n", name,
                    std::chrono::duration<double>(lumat::test::e2e::Clock::now() - start_).count());
    }
    StepShot Shots(const std::string& prefix = "") {
        return [this, prefix](const std::string& what) { Shot(prefix + what); };
    }

    // Starts the client and waits until the window answers and its first page is up, so the
    // window has its place on the screen.
    bool StartClient(const std::filesystem::path& executable = LUMAT_CLIENT) {
        g_world->client = std::make_unique<Client>(executable, env().root() / "control.sock");
        return Expect(client().WaitReady(), "the client did not come up") &&
               Expect(client().WaitForView("web_opt01", Store("/ppt.html")),
                      "the first page did not load") &&
               (Rest(500), true);
    }
    // A running client: the one the last journey left, or a new one.
    bool EnsureClient() {
        if (g_world->client != nullptr && g_world->client->Alive())
            return true;
        return StartClient();
    }
    // Closes the main window with a real click on its close button and waits for the program
    // to end. Whatever is left is ended by its id.
    bool CloseClient() {
        if (g_world->client == nullptr)
            return true;
        bool closed = false;
        if (client().Alive()) {
            const Json::Value state = client().State();
            closed = Expect(state["panel"].isNull() && state["active"].asString() != "dialog",
                            "a window stands in front of the main window") &&
                     client().RealClick("btnClose") &&
                     Expect(client().Wait(10000) == 0, "the program did not end on closing");
        }
        g_world->client.reset();
        return closed;
    }
    bool LoggedIn() { return client().State()["userTab"].asInt() == 1; }
    // A logged-in user, as the journeys before should have left one; when they did not, one
    // logged in at the store and a new start, so that this journey is still walked.
    bool EnsureLoggedIn() {
        if (!EnsureClient())
            return false;
        if (client().WaitState([](const Json::Value& s) { return s["userTab"].asInt() == 1; },
                               3000))
            return true;
        std::fprintf(stderr, "note: no user was logged in; %s logs in through the store\n",
                     kStandInPhone);
        CloseClient();
        lumat::test::e2e::SaveLogin(store(), kStandInPhone);
        return StartClient() && Expect(client().WaitState([](const Json::Value& s) {
                   return s["userTab"].asInt() == 1;
               }),
                                       "the saved login did not hold");
    }
    bool EnsureLoggedOut() {
        if (!EnsureClient())
            return false;
        return !LoggedIn() || lumat::test::e2e::LogOutFromPanel(client());
    }

    // Waits for a message box, takes its screenshot, checks its text and closes it.
    bool AnswerMessage(const std::string& expected, const std::string& what) {
        if (!lumat::test::e2e::MessageBoxShows(client()))
            return false;
        Shot(what);
        return CloseMessageBox(client(), expected);
    }

    // The panel's button for buying a membership, and the store's page for it loaded in the
    // payment dialog.
    bool OpenPaymentPage(const std::string& page) {
        const size_t from = store().Lines().size();
        return lumat::test::e2e::OpenPanel(client()) && (Shot("panel"), true) &&
               client().RealClick("UserInfoVip") &&
               Expect(store().WaitForLine("GET " + page, 20000, from).has_value(),
                      "the payment page was not asked for");
    }

  private:
    lumat::test::e2e::Clock::time_point start_ = lumat::test::e2e::Clock::now();
    int number_ = 0;
    int step_ = 0;
};

TEST_F(Journey, FirstStart) {
    ASSERT_TRUE(StartClient());
    EXPECT_TRUE(client().WaitState([](const Json::Value& s) {
        return !s["loadingVisible"].asBool() && s["switchVisible"].asBool();
    })) << "the loading screen stayed";
    const Json::Value state = client().State();
    EXPECT_EQ(state["selected"].asString(), "Option01");
    EXPECT_EQ(state["switch"].asInt(), 0);
    EXPECT_EQ(state["userTab"].asInt(), 0);
    EXPECT_FALSE(state["favoritesVisible"].asBool());
    EXPECT_FALSE(state["downloadsVisible"].asBool());
    // The store's page has its cards.
    EXPECT_TRUE(WaitFor([&] { return client().PageHas(".card .thumb"); }, 20000));
    Rest(500);
    Shot("first_page");
}

TEST_F(Journey, EveryTab) {
    struct Tab {
        const char* option;
        const char* view;
        const char* path;
        int page;
    };
    // In the order the tabs stand; the user's own tabs show once a user is logged in (the
    // SMS journey walks them).
    const Tab tabs[] = {{"Option03", "web_opt03", "/word.html", 2},
                        {"Option02", "web_opt02", "/excel.html", 1},
                        {"Option04", "web_opt04", "/", 3},
                        {"Option08", "web_opt08", "/contract.html", 9},
                        {"Option07", "web_opt07", "/list__1069__.html", 8},
                        {"Option01", "web_opt01", "/ppt.html", 0}};
    ASSERT_TRUE(EnsureClient());
    for (const Tab& tab : tabs) {
        SCOPED_TRACE(tab.option);
        ASSERT_TRUE(client().RealClick(tab.option));
        const std::string url = Store(tab.path);
        EXPECT_TRUE(client().WaitState([&](const Json::Value& s) {
            return s["selected"].asString() == tab.option && s["switch"].asInt() == tab.page &&
                   s["views"][tab.view]["ready"].asString() == url && !s["loadingVisible"].asBool();
        })) << client().Ask("state");
        Rest(500);
        Shot(tab.option);
    }
    // The tabs' pages came once each, the first one included.
    for (const Tab& tab : tabs) EXPECT_EQ(CountRequests(store(), tab.path), 1) << tab.path;
}

TEST_F(Journey, LogInBySms) {
    ASSERT_TRUE(EnsureLoggedOut());
    Shot("logged_out");
    ASSERT_TRUE(lumat::test::e2e::OpenLoginDialog(client(), Shots()));
    ASSERT_TRUE(lumat::test::e2e::LogInBySms(client(), store(), kSmsPhone, Shots()));

    // The saved login, the store's name for the user in the title bar, and the head picture
    // the store names, downloaded.
    const std::string token = SavedToken();
    ASSERT_FALSE(token.empty());
    const std::string name = UserRecord(token)["user"].asString();
    ASSERT_FALSE(name.empty());
    EXPECT_NE(lumat::test::e2e::WaitForNickname(client(), name).find(name), std::string::npos);
    EXPECT_TRUE(WaitFor(
        [&] {
            std::error_code error;
            return std::filesystem::file_size(env().dataFolder() / "pic_head.jpg", error) > 0 &&
                   !error;
        },
        15000));
    Shot("logged_in");

    ASSERT_TRUE(lumat::test::e2e::OpenPanel(client()));
    EXPECT_TRUE(client().WaitState([&](const Json::Value& s) {
        return s["panel"]["account"].asString() == name && s["panel"]["picture"].asBool() &&
               !s["panel"]["login"].asBool();
    })) << client().Ask("state");
    Shot("panel_logged_in");
    ASSERT_TRUE(Xdo("key Escape"));
    ASSERT_TRUE(client().WaitState([](const Json::Value& s) { return s["panel"].isNull(); }));

    // The user's own tabs, shown with the login.
    struct Tab {
        const char* option;
        const char* view;
        const char* path;
        int page;
    };
    for (const Tab& tab : {Tab{"Option05", "web_opt05", "/client/user/favorites.html", 4},
                           Tab{"Option06", "web_opt06", "/client/user/downloads.html", 5}}) {
        SCOPED_TRACE(tab.option);
        ASSERT_TRUE(client().RealClick(tab.option));
        const std::string url = Store(tab.path);
        EXPECT_TRUE(client().WaitState([&](const Json::Value& s) {
            return s["switch"].asInt() == tab.page && s["views"][tab.view]["ready"] == url;
        }));
        Rest(500);
        Shot(tab.option);
    }
    ASSERT_TRUE(client().RealClick("Option01"));
    EXPECT_TRUE(client().WaitState([](const Json::Value& s) { return s["switch"].asInt() == 0; }));
}

TEST_F(Journey, LogInByWeChatAndByQq) {
    struct Case {
        const char* button;
        const char* nickname;
        uint32_t loginType;
    };
    ASSERT_TRUE(EnsureLoggedOut());
    const Case cases[] = {{"btnWeChat", kWeChatName, 3}, {"btnQQ", kQqName, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_TRUE(lumat::test::e2e::LogInThroughAuthorisationPage(
            client(), c.button, c.nickname, Shots(std::string(c.button) + "_")));
        uint32_t type = 0;
        EXPECT_TRUE(lumat::platform::RegGetDword(Hive::CurrentUser, kLumatKey,
                                                 lumat::app::reg::kLoginType, type));
        EXPECT_EQ(type, c.loginType);
        Rest(500);
        Shot(std::string(c.button) + "_logged_in");
        // The WeChat user leaves for the QQ login; the QQ user stays for the purchases.
        if (&c != &cases[1]) {
            ASSERT_TRUE(lumat::test::e2e::LogOutFromPanel(client()));
        }
    }
}

TEST_F(Journey, BuyOnTheStoresPaymentPage) {
    ASSERT_TRUE(EnsureLoggedIn());
    const std::string token = SavedToken();
    ASSERT_TRUE(OpenPaymentPage("/pay/index.html"));
    // The store shows the payment code; the demo's "paid" button stands for the user's phone.
    ASSERT_TRUE(client().RealClickPage("html[data-ready='1'] #simulate:not([disabled])"));
    Rest(300);
    Shot("paid_on_page");
    EXPECT_TRUE(AnswerMessage(kPaySuccessText, "pay_success"));
    EXPECT_FALSE(client().Shows("web_opt"));
    EXPECT_EQ(UserRecord(token)["user_type"].asInt(), 1);
    EXPECT_TRUE(lumat::test::e2e::PanelShowsVipPeriod(client(), store(), token, Shots()));
}

TEST_F(Journey, BuyThroughThePartnerSdk) {
    ASSERT_TRUE(EnsureLoggedIn());
    const std::string token = SavedToken();
    const std::string stopBefore = UserRecord(token)["stop_time"].asString();
    // The partner's build of the client, installed beside its payment SDK.
    ASSERT_TRUE(CloseClient());
    const size_t from = store().Lines().size();
    ASSERT_TRUE(StartClient(lumat::test::e2e::InstallClient(env(), "360", LUMAT_DEMO_SDK)));
    ASSERT_TRUE(client().WaitState([](const Json::Value& s) { return s["userTab"].asInt() == 1; }));
    // The partner account was fetched and the SDK initialised with it.
    ASSERT_TRUE(store().WaitForLine("/api_rok/lumat/ly360/init", 30000, from).has_value());
    Shot("partner_build");

    ASSERT_TRUE(OpenPaymentPage("/client_pay_ly_360/index.html"));
    ASSERT_TRUE(client().RealClickPage("html[data-ready='1'] #pay360:not([disabled])"));
    Rest(200);
    Shot("partner_page");
    // The SDK reports "paying" from its own thread; the box waits for the user. Then the SDK
    // completes the order, the dialog closes as paid and the client says so.
    EXPECT_TRUE(AnswerMessage(kStatusBoxText, "status_box"));
    EXPECT_TRUE(AnswerMessage(kPaySuccessText, "pay_success"));
    EXPECT_FALSE(client().Shows("web_opt"));
    const Json::Value record = UserRecord(token);
    EXPECT_EQ(record["user_type"].asInt(), 1);
    // A second membership adds to the first (a lifetime one has nothing to add to).
    EXPECT_GE(record["stop_time"].asString(), stopBefore);
    if (stopBefore.rfind("2099", 0) != 0) {
        EXPECT_GT(record["stop_time"].asString(), stopBefore);
    }
    EXPECT_TRUE(lumat::test::e2e::PanelShowsVipPeriod(client(), store(), token, Shots()));
    // Back to the ordinary build for the journeys that follow.
    EXPECT_TRUE(CloseClient());
}

TEST_F(Journey, ShowTheReferralCodeAndEnterOne) {
    // The SMS user recommended the store and gives their code.
    const std::string friendToken = lumat::test::SmsLogin(store(), kSmsPhone);
    const std::string friendCode = UserRecord(friendToken)["invite_code"].asString();
    ASSERT_FALSE(friendCode.empty());
    ASSERT_TRUE(EnsureLoggedIn());
    const std::string token = SavedToken();
    const Json::Value before = UserRecord(token);

    // "我的推荐码": the code, copied with the button, which gives way to the confirmation.
    ASSERT_TRUE(lumat::test::e2e::OpenPanel(client()));
    ASSERT_TRUE(client().RealClick("btn_recommend"));
    ASSERT_TRUE(WaitFor([&] { return client().Shows("btnCopyCode"); }, 20000));
    EXPECT_EQ(client().Text("RecommenderCode"), before["invite_code"].asString());
    Rest(300);
    Shot("own_code");
    ASSERT_TRUE(client().RealClick("btnCopyCode"));
    ASSERT_TRUE(WaitFor([&] { return client().Shows("CopyCodeOK"); }, 10000));
    EXPECT_FALSE(client().Shows("btnCopyCode"));
    Rest(300);
    Shot("own_code_copied");
    ASSERT_TRUE(client().RealClick("btnClose"));
    ASSERT_TRUE(WaitFor([&] { return !client().Shows("RecommenderCode"); }, 10000));

    // "填写推荐码": the friend's code typed and sent; the store's answer shown; closed.
    ASSERT_TRUE(lumat::test::e2e::OpenPanel(client()));
    ASSERT_TRUE(client().RealClick("btn_myrecommend"));
    ASSERT_TRUE(client().RealClick("text_CDKEY"));
    ASSERT_TRUE(Xdo("type --delay 80 '" + friendCode + "'"));
    Rest(300);
    Shot("code_typed");
    ASSERT_TRUE(client().RealClick("btn_active"));
    EXPECT_TRUE(AnswerMessage("绑定成功", "code_bound"));
    EXPECT_TRUE(WaitFor([&] { return !client().Shows("text_CDKEY"); }, 10000));
    EXPECT_GT(UserRecord(token)["point"].asInt(), before["point"].asInt());
    EXPECT_GT(UserRecord(friendToken)["point"].asInt(), 0);
}

TEST_F(Journey, DownloadATemplateOpenItAgainAndDeleteIt) {
    ASSERT_TRUE(EnsureLoggedIn());
    const std::filesystem::path opened = g_world->OpenedLog();
    const std::string openedBefore = ReadOr(opened);
    ASSERT_TRUE(client().RealClick("Option01"));
    ASSERT_TRUE(client().WaitState([](const Json::Value& s) { return s["switch"].asInt() == 0; }));
    // A free template's card (a big one would take long).
    const std::string freeCard = ".card:has(.badge.free):not(:has(.badge.big)) .thumb";
    ASSERT_TRUE(WaitFor([&] { return client().PageHas(freeCard); }, 20000));
    Rest(500);
    Shot("ppt_page");

    // The first click: the Save As dialog asks where to save.
    constexpr char kFindSaveAs[] = "search --onlyvisible --name '^另存为$'";
    ASSERT_TRUE(client().RealClickPage(freeCard));
    ASSERT_TRUE(WaitFor([&] { return Xdo(kFindSaveAs); }, 20000)) << "no Save As dialog";
    ASSERT_TRUE(Xdo(std::string(kFindSaveAs) + " windowactivate --sync"));
    Rest(800);
    Shot("save_as");
    // xdotool types CJK text through a keyboard remapping; the name is plain ASCII.
    const std::filesystem::path saved = g_world->saveFolder / "quarterly report.pptx";
    ASSERT_TRUE(Xdo("key --clearmodifiers ctrl+a"));
    ASSERT_TRUE(
        Xdo("type --delay 20 '" + (g_world->saveFolder / "quarterly report").string() + "'"));
    Rest(300);
    Shot("save_as_typed");
    ASSERT_TRUE(Xdo("key Return"));

    // The download dialog fetches the file and offers to open it.
    ASSERT_TRUE(WaitFor([&] { return client().Shows("btn_open_file"); }, 60000))
        << "the download did not complete";
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(saved.string() + ".tmp"));
    const std::string templateId = lumat::test::e2e::DownloadRecordId(env(), saved);
    ASSERT_FALSE(templateId.empty());
    Rest(500);
    Shot("download_complete");
    ASSERT_TRUE(client().RealClick("btn_open_file"));
    const std::string once = openedBefore + saved.string() + "\n";
    ASSERT_TRUE(WaitFor([&] { return ReadOr(opened) == once; }, 15000)) << ReadOr(opened);
    EXPECT_TRUE(WaitFor([&] { return !client().Shows("btn_open_file"); }, 5000));

    // The second click on the same card opens the saved copy, with no dialog and no new file.
    ASSERT_TRUE(client().RealClickPage(".card[data-id='" + templateId + "'] .thumb"));
    const std::string twice = once + saved.string() + "\n";
    ASSERT_TRUE(WaitFor([&] { return ReadOr(opened) == twice; }, 15000)) << ReadOr(opened);
    Rest(1000);
    EXPECT_FALSE(Xdo(kFindSaveAs));
    EXPECT_EQ(client().State()["active"].asString(), "main");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(g_world->saveFolder),
                            std::filesystem::directory_iterator()),
              1);
    Shot("opened_again");

    // "我的下载" deletes it: the store's entry, the file and the client's record.
    ASSERT_TRUE(client().RealClick("Option06"));
    ASSERT_TRUE(client().WaitForView("web_opt06", Store("/client/user/downloads.html")));
    const std::string row = ".row[data-id='" + templateId + "'] [data-act=delete]";
    ASSERT_TRUE(WaitFor([&] { return client().PageHas(row); }, 15000));
    Rest(800);
    Shot("downloads_page");
    ASSERT_TRUE(client().RealClickPage(row));
    ASSERT_TRUE(
        client().WaitState([](const Json::Value& s) { return s["active"] == "dialog"; }, 15000))
        << "no message after the deletion";
    Rest(300);
    Shot("deleted_message");
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_TRUE(lumat::test::e2e::DownloadRecordId(env(), saved).empty());
    ASSERT_TRUE(client().RealClick("btnClose"));
    EXPECT_TRUE(
        client().WaitState([](const Json::Value& s) { return s["active"] == "main"; }, 5000));
    EXPECT_TRUE(WaitFor(
        [&] { return !client().PageHas(".row") && client().PageHas("#empty:not([hidden])"); },
        15000));
    Rest(500);
    Shot("after_delete");
    EXPECT_EQ(ReadOr(opened), twice);
}

TEST_F(Journey, CheckForUpdatesAndInstall) {
    ASSERT_TRUE(EnsureClient());
    const size_t from = store().Lines().size();
    const size_t noticesBefore = g_world->notifications().Calls().size();
    ASSERT_TRUE(client().RealClick("btnMenu"));
    ASSERT_TRUE(WaitFor([&] { return client().Shows("menuUpdate"); }, 10000));
    Rest(300);
    Shot("menu");
    ASSERT_TRUE(client().RealClick("menuUpdate"));

    // The installer is downloaded under its notice, which is withdrawn once it is there.
    ASSERT_TRUE(WaitFor([&] { return client().Shows("context"); }, 30000)) << "no question came";
    Rest(300);
    Shot("has_update");
    EXPECT_EQ(client().Text("context"), LanguageText(L"Message", L"HasUpdate"));
    EXPECT_TRUE(client().Shows("btnYes"));
    EXPECT_EQ(CountRequests(store(), "/windows/newversion.htm", from), 1);
    EXPECT_EQ(CountRequests(store(), "/windows/LUMATSetup.exe", from), 1);
    std::vector<std::string> notices;
    EXPECT_TRUE(WaitFor(
        [&] {
            notices = g_world->notifications().Calls();
            notices.erase(notices.begin(), notices.begin() + static_cast<long>(noticesBefore));
            return notices.size() == 2;
        },
        5000));
    ASSERT_EQ(notices.size(), 2u) << testing::PrintToString(notices);
    EXPECT_EQ(notices[0], "Notify Lumat replaces=0 icon=lumat summary=" +
                              LanguageText(L"Text", L"DownloadingUpdate") +
                              " body=" + LanguageText(L"Text", L"ProductName") + " expire=-1");
    EXPECT_EQ(notices[1].rfind("Close ", 0), 0u) << notices[1];
    const std::filesystem::path installer = env().dataFolder() / "LUMATSetup.exe";
    const lumat::test::HttpReply served =
        lumat::test::Get(store().Url("Update") + "/windows/LUMATSetup.exe");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(ReadOr(installer), served.body);
    if (!g_world->updatePackage.empty()) {
        // The update is the client's own Debian package, byte for byte.
        EXPECT_EQ(served.body, ReadOr(g_world->updatePackage));
        EXPECT_EQ(served.body.rfind("!<arch>\ndebian-binary", 0), 0u);
    }

    // Yes: the desktop's handler for packages gets the downloaded installer.
    ASSERT_TRUE(client().RealClick("btnYes"));
    EXPECT_TRUE(WaitFor([&] { return !client().Shows("context"); }, 10000));
    EXPECT_TRUE(WaitFor(
        [&] { return ReadOr(g_world->InstallerRecord()) == installer.string() + "\n"; }, 10000))
        << ReadOr(g_world->InstallerRecord());
    EXPECT_EQ(ReadOr(g_world->InstallerCopy()), served.body);
    EXPECT_TRUE(store().WaitForLine("stats: installer-ready ", 10000, from).has_value());
    Shot("installer_started");
}

TEST_F(Journey, InstallAToolFromTheToolbox) {
    ASSERT_TRUE(EnsureClient());
    // The first start fetched the store's package, and the button showed.
    ASSERT_TRUE(client().WaitToolbox([](const Json::Value& t) { return t["button"].asBool(); }))
        << "the toolbox button never showed";
    EXPECT_TRUE(std::filesystem::exists(env().dataFolder() / "toolbox.dat"));
    EXPECT_EQ(CountRequests(store(), "/lumat/toolbox.zip"), 1);

    ASSERT_TRUE(client().RealClick("btnToolBox"));
    ASSERT_TRUE(client().WaitToolbox(
        [](const Json::Value& t) { return t["shown"].asBool() && t["rows"].size() >= 2; }));
    Rest(300);
    Shot("popup");
    int tool = -1;
    const Json::Value rows = client().Toolbox()["rows"];
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i)
        if (rows[i]["props"].asString().find("installer=LumatCapture_Setup.exe") !=
            std::string::npos)
            tool = static_cast<int>(i);
    ASSERT_GE(tool, 0) << rows.toStyledString();
    EXPECT_EQ(rows[tool]["caption"].asString(), "获取");

    // "获取": the installer comes from the store's toolbox server and runs; the row then
    // offers to open the tool.
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(rows[tool]["point"].asCString(), "%d,%d", &x, &y), 2);
    ASSERT_TRUE(lumat::test::e2e::RealClickAt(x, y));
    ASSERT_TRUE(client().WaitToolbox([&](const Json::Value& t) {
        return t["rows"][tool]["caption"].asString() == "打开" &&
               t["rows"][tool]["buttonVisible"].asBool() && t["rows"][tool]["enabled"].asBool();
    })) << client().Ask("toolbox");
    EXPECT_EQ(CountRequests(store(), "/download/LumatCapture_Setup.exe"), 1);
    std::wstring path;
    ASSERT_TRUE(lumat::platform::RegGetString(Hive::LocalMachine, L"Software\\LumatCapture",
                                              L"Path", path));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(path) / "LumatCapture"));
    Rest(300);
    Shot("installed");
    ASSERT_TRUE(Xdo("key Escape"));
    EXPECT_TRUE(client().WaitToolbox([](const Json::Value& t) { return !t["shown"].asBool(); }));
}

TEST_F(Journey, CrashAndTheDumpSentByTheNextStart) {
    ASSERT_TRUE(EnsureClient());
    ASSERT_TRUE(CloseClient());
    const std::filesystem::path dump = env().dataFolder() / lumat::app::kCrashDumpName;
    const std::optional<int> status = lumat::test::e2e::RunCrashingClient("segv");
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << *status;
    ASSERT_TRUE(std::filesystem::exists(dump));
    const std::string dumpBytes = lumat::test::ReadFile(dump);
    ASSERT_GE(dumpBytes.size(), 4u);
    EXPECT_EQ(dumpBytes.substr(0, 4), "MDMP");

    // The crashed run started the client again to say so: the message, closed with a real key.
    ASSERT_TRUE(WaitFor([] { return Xdo(lumat::test::e2e::kFindCrashMessage); }, 20000))
        << "no crash message came";
    Rest(500);
    Shot("crash_message");
    EXPECT_TRUE(lumat::test::e2e::AnswerCrashMessage());
    EXPECT_TRUE(WaitFor([] { return !Xdo(lumat::test::e2e::kFindCrashMessage); }, 10000));
    lumat::test::e2e::EndCrashMessage();

    // A new day: the next start's daily check sends the dump and deletes it.
    lumat::platform::RegDeleteValue(Hive::CurrentUser, kLumatKey, lumat::app::reg::kUpdateDay);
    const size_t from = store().Lines().size();
    ASSERT_TRUE(StartClient());
    const std::optional<std::string> stored =
        store().WaitForLine("stats: stored a crash record of ", 30000, from);
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(stored->find(std::to_string(dumpBytes.size()) + " bytes"), std::string::npos)
        << *stored;
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(dump); }, 10000));
    std::ifstream journal(store().stateDir() / "journal" / "uploads.jsonl");
    std::string line, last;
    while (std::getline(journal, line)) last = line;
    const Json::Value record = lumat::test::JsonOf(last);
    EXPECT_EQ(record["size"].asUInt64(), dumpBytes.size());
    EXPECT_EQ(ReadOr(store().stateDir() / "journal" / "uploads" / record["stored_as"].asString()),
              dumpBytes);
    Shot("after_upload");
}

TEST_F(Journey, LogOut) {
    ASSERT_TRUE(EnsureLoggedIn());
    // From the user's own tab: the logout takes the user back to the first tab.
    ASSERT_TRUE(client().RealClick("Option06"));
    ASSERT_TRUE(client().WaitState([](const Json::Value& s) { return s["switch"].asInt() == 5; }));
    Shot("downloads_tab");
    const size_t from = store().Lines().size();
    ASSERT_TRUE(lumat::test::e2e::LogOutFromPanel(client()));
    const Json::Value state = client().State();
    EXPECT_EQ(state["switch"].asInt(), 0);
    EXPECT_EQ(state["selected"].asString(), "Option01");
    EXPECT_FALSE(state["favoritesVisible"].asBool());
    EXPECT_FALSE(state["downloadsVisible"].asBool());
    EXPECT_TRUE(store().WaitForLine(" GET /api/public_api/logout -> ", 10000, from).has_value());
    EXPECT_TRUE(SavedToken().empty());
    Rest(500);
    Shot("logged_out");
}

TEST_F(Journey, ASessionTheStoreEndedIsLoggedOutWithANotice) {
    ASSERT_TRUE(EnsureLoggedOut());
    ASSERT_TRUE(lumat::test::e2e::OpenLoginDialog(client()));
    ASSERT_TRUE(lumat::test::e2e::LogInBySms(client(), store(), kSmsPhone));
    ASSERT_TRUE(client().WaitState([](const Json::Value& s) { return s["userTab"].asInt() == 1; }));
    const int id = UserRecord(SavedToken())["id"].asInt();
    ASSERT_GT(id, 0);
    Rest(300);
    Shot("logged_in");
    ASSERT_TRUE(CloseClient());

    // The store ends the session while the client is closed.
    const lumat::test::HttpReply revoked =
        lumat::test::Post(store().Url("Api") + "/devstore/revoke?user_id=" + std::to_string(id), "",
                          store().caFile().string());
    ASSERT_EQ(lumat::test::JsonOf(revoked.body)["code"].asInt(), 1) << revoked.body;

    // The next start's login check hears of it: the notice, and no user.
    g_world->client = std::make_unique<Client>(LUMAT_CLIENT, env().root() / "control.sock");
    ASSERT_TRUE(client().WaitReady());
    std::string toast;
    EXPECT_TRUE(client().WaitState([&](const Json::Value& s) {
        toast = s["toast"].asString();
        return !toast.empty();
    }));
    Shot("forced_logout_notice");
    EXPECT_EQ(toast, LanguageText(L"Text", L"ForceLogout"));
    EXPECT_EQ(client().State()["userTab"].asInt(), 0);
    EXPECT_TRUE(SavedToken().empty());
    EXPECT_TRUE(client().WaitForView("web_opt01", Store("/ppt.html")));
    Rest(500);
    Shot("first_page_logged_out");
    EXPECT_TRUE(CloseClient());
}

// Prints the journeys with how each went once the run is over, so that one run shows the
// whole picture.
class JourneyTable : public testing::EmptyTestEventListener {
  public:
    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult& result = *info.result();
        results_[info.name()] = {result.Skipped()  ? "skipped"
                                 : result.Failed() ? "FAIL"
                                                   : "pass",
                                 result.elapsed_time()};
    }
    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        std::printf("\n| # | journey | result | seconds |\n|---|---|---|---|\n");
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const testing::TestInfo& info = *suite.GetTestInfo(t);
                auto found = results_.find(info.name());
                if (found == results_.end())
                    std::printf("| %02d | %s | not run | - |\n", t + 1, info.name());
                else
                    std::printf("| %02d | %s | %s | %.1f |\n", t + 1, info.name(),
                                found->second.outcome, found->second.ms / 1000.0);
            }
        }
        std::fflush(stdout);
    }

  private:
    struct Outcome {
        const char* outcome;
        long long ms;
    };
    std::map<std::string, Outcome> results_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    g_world = new World;
    testing::AddGlobalTestEnvironment(g_world);  // gtest owns it from here
    testing::UnitTest::GetInstance()->listeners().Append(new JourneyTable);
    return RUN_ALL_TESTS();
}
