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
#include "support/temp_env.h"

namespace lumat::platform {
namespace {

constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// A notification service on its own connection and thread: records every call as a line and
// answers Notify with ids counting from 41.
class FakeNotificationService {
  public:
    explicit FakeNotificationService(const std::string& address) {
        std::unique_lock<std::mutex> lock(mutex_);
        thread_ = std::thread([this, address] { Run(address); });
        ready_.wait(lock, [this] { return started_; });
    }
    ~FakeNotificationService() {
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
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &FakeNotificationService::OnCall, nullptr, nullptr, {}};
        guint registration = 0;
        if (connection != nullptr) {
            registration = g_dbus_connection_register_object(connection, kNotificationsObjectPath,
                                                             node->interfaces[0], &vtable, this,
                                                             nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", kNotificationsBusName, 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                owned_ = result == 1;
                g_variant_unref(reply);
            }
        }
        g_clear_error(&error);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
        }
        ready_.notify_all();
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
        auto* self = static_cast<FakeNotificationService*>(data);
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
            self->calls_.push_back(std::string("Notify ") + app +
                                   " replaces=" + std::to_string(replaces) + " icon=" + icon +
                                   " summary=" + summary + " body=" + body +
                                   " expire=" + std::to_string(expire));
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u)", ++self->nextId_));
        } else {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            self->calls_.push_back("Close " + std::to_string(id));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool owned_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::vector<std::string> calls_;
    guint32 nextId_ = 40;
};

// One private session bus for the suite: DBUS_SESSION_BUS_ADDRESS points at it meanwhile.
class DesktopNotificationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    static void TearDownTestSuite() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    static std::string Address() { return g_test_dbus_get_bus_address(bus_); }

    static GTestDBus* bus_;
};

GTestDBus* DesktopNotificationTest::bus_ = nullptr;

TEST_F(DesktopNotificationTest, ShowsReplacesAndWithdrawsOneNotice) {
    FakeNotificationService service(Address());
    ASSERT_TRUE(service.Owned());
    {
        DesktopNotification notice;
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

TEST_F(DesktopNotificationTest, WithoutAServiceNothingIsShown) {
    DesktopNotification notice;
    EXPECT_FALSE(notice.Show("title", "text", ""));
    EXPECT_FALSE(notice.IsShown());
    notice.Withdraw();
}

// The updater's own notice, as the main window's requested check shows it while it downloads.
TEST_F(DesktopNotificationTest, RequestedCheckShowsTheNoticeWhileItDownloads) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    FakeNotificationService service(Address());
    ASSERT_TRUE(service.Owned());
    test::TempEnv env;
    std::filesystem::create_directories(env.dataFolder());
    app::UpdateConfig::SetCurrent(app::UpdateConfig::Read(env.dataFolder()));
    test::ScriptServer server([](const std::string& request) {
        if (request.rfind("GET /windows/newversion.htm ", 0) == 0)
            return test::Script{test::Send(test::HttpReply("version=9.0"))};
        return test::Script{test::Send(test::HttpReply("pkg"))};
    });
    test::ScriptServer stats(
        [](const std::string&) { return test::Script{test::Send(test::HttpReply("1"))}; });
    stats::CStatReporter reporter;
    reporter.SetHost(stats.WideUrl(""));
    maintenance::CUpdate::Config config;
    config.dataDir = env.dataFolder();
    config.updateBase = server.WideUrl("");
    config.reporter = &reporter;
    maintenance::CUpdate update(config);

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
    update.ReleaseOwner(&owner);

    EXPECT_EQ(owner.outcomes,
              std::vector<maintenance::UpdateOutcome>{maintenance::UpdateOutcome::HasUpdate});
    const std::string title = WideToUtf8(app::Text(L"DownloadingUpdate"));
    ASSERT_FALSE(title.empty());
    EXPECT_EQ(service.Calls(),
              (std::vector<std::string>{"Notify Lumat replaces=0 icon=lumat summary=" + title +
                                            " body=" + WideToUtf8(app::Text(L"ProductName")) +
                                            " expire=-1",
                                        "Close 41"}));
}

}  // namespace
}  // namespace lumat::platform
