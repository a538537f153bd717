// The download notice against a notification service of the test's own on a private session
// bus: what the client asks the service to show, and that the notice is withdrawn.

#include "platform/desktop_notify.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/language.h"
#include "app/settings.h"
#include "integration/net/script_server.h"
#include "maintenance/update.h"
#include "platform/codepage.h"
#include "stats/stat_reporter.h"
#include "support/fake_notifications.h"
#include "support/temp_env.h"

namespace lumat::platform {
namespace {

using test::FakeNotificationService;

// One private session bus for the suite: DBUS_SESSION_BUS_ADDRESS points at it meanwhile.
class DesktopNotificationTest : public ::testing::Test {
  protected:
    // One test bus per suite: started before the first test and shut down after the last.
    static void SetUpTestSuite() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    static void TearDownTestSuite() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    // The private bus's address, handed to each fake service so it registers on that bus.
    static std::string Address() { return g_test_dbus_get_bus_address(bus_); }

    static GTestDBus* bus_;
};

GTestDBus* DesktopNotificationTest::bus_ = nullptr;

// The fake service records every call it receives. The expected list shows a second Show passing
// the current id as replaces, Withdraw closing by id, a repeated Withdraw adding nothing, and the
// object's end closing the last notice.
TEST_F(DesktopNotificationTest, ShowsReplacesAndWithdrawsOneNotice) {
    FakeNotificationService service(Address());
    ASSERT_TRUE(service.Owned());
    {
        DesktopNotification notice;
        // Non-ASCII text must reach the service unchanged, as the UTF-8 text in the first recorded
        // call shows.
        ASSERT_TRUE(notice.Show("正在下载", "Lumat模板", "lumat"));
        EXPECT_TRUE(notice.IsShown());
        EXPECT_EQ(notice.Id(), 41u);
        // A second Show replaces the notice instead of adding one.
        ASSERT_TRUE(notice.Show("again", "", ""));
        EXPECT_EQ(notice.Id(), 42u);
        notice.Withdraw();
        EXPECT_FALSE(notice.IsShown());
        notice.Withdraw();  // nothing is shown: no call
        // Shown once more, and withdrawn by the object's end.
        ASSERT_TRUE(notice.Show("last", "", ""));
    }
    EXPECT_EQ(service.Calls(),
              (std::vector<std::string>{
                  "Notify Lumat replaces=0 icon=lumat summary=正在下载 body=Lumat模板 expire=-1",
                  "Notify Lumat replaces=41 icon= summary=again body= expire=-1", "Close 42",
                  "Notify Lumat replaces=0 icon= summary=last body= expire=-1", "Close 43"}));
}

// No fake service is registered on the bus in this test, so Show fails, and Withdraw on a notice
// that was never shown must still return normally.
TEST_F(DesktopNotificationTest, WithoutAServiceNothingIsShown) {
    DesktopNotification notice;
    EXPECT_FALSE(notice.Show("title", "text", ""));
    EXPECT_FALSE(notice.IsShown());
    notice.Withdraw();
}

// The updater's own notice, as the main window's requested check shows it while it downloads.
TEST_F(DesktopNotificationTest, RequestedCheckShowsTheNoticeWhileItDownloads) {
    // Cleared so the update check reaches the loopback script servers directly.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    FakeNotificationService service(Address());
    ASSERT_TRUE(service.Owned());
    test::TempEnv env;
    std::filesystem::create_directories(env.dataFolder());
    app::UpdateConfig::SetCurrent(app::UpdateConfig::Read(env.dataFolder()));
    // The version page answers version=9.0; every other request, the download included, gets
    // "pkg".
    test::ScriptServer server([](const std::string& request) {
        if (request.rfind("GET /windows/newversion.htm ", 0) == 0)
            return test::Script{test::Send(test::HttpReply("version=9.0"))};
        return test::Script{test::Send(test::HttpReply("pkg"))};
    });
    test::ScriptServer stats(
        [](const std::string&) { return test::Script{test::Send(test::HttpReply("1"))}; });
    // Pointed at a second server, so the reporter's requests get answers too.
    stats::CStatReporter reporter;
    reporter.SetHost(stats.WideUrl(""));
    maintenance::CUpdate::Config config;
    config.dataDir = env.dataFolder();
    config.updateBase = server.WideUrl("");
    config.reporter = &reporter;
    maintenance::CUpdate update(config);

    // Outcomes are stored under a mutex because CheckNow works while the test thread is polling
    // IsChecking.
    struct Owner : maintenance::IUpdateOwner {
        void OnUpdateOutcome(maintenance::UpdateOutcome outcome) override {
            std::lock_guard<std::mutex> lock(mutex);
            outcomes.push_back(outcome);
        }
        std::mutex mutex;
        std::vector<maintenance::UpdateOutcome> outcomes;
    } owner;
    update.CheckNow(&owner);
    while (update.IsChecking()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Detaches the owner before it goes out of scope at the end of the test.
    update.ReleaseOwner(&owner);

    // Exactly one outcome is expected: HasUpdate, reported once.
    EXPECT_EQ(owner.outcomes,
              std::vector<maintenance::UpdateOutcome>{maintenance::UpdateOutcome::HasUpdate});
    const std::string title = WideToUtf8(app::Text(L"DownloadingUpdate"));
    // Guards against an empty title, which would let the comparison below match a notice with an
    // empty summary.
    ASSERT_FALSE(title.empty());
    EXPECT_EQ(service.Calls(),
              (std::vector<std::string>{"Notify Lumat replaces=0 icon=lumat summary=" + title +
                                            " body=" + WideToUtf8(app::Text(L"ProductName")) +
                                            " expire=-1",
                                        "Close 41"}));
}

}  // namespace
}  // namespace lumat::platform
