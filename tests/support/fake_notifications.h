#pragma once

// A desktop notification service of the test's own, for tests that run a private session bus
// (GTestDBus): it owns org.freedesktop.Notifications on a connection and thread of its own,
// records every call as a line ("Notify <app> replaces=<id> icon=<icon> summary=<summary>
// body=<body> expire=<ms>" or "Close <id>") and answers Notify with ids counting from 41.

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_notify.h"

namespace lumat::test {

// Only Notify (eight inputs, one uint32 out) and CloseNotification are declared, and OnCall
// depends on that: any method that is not Notify is handled as a close.
inline constexpr char kFakeNotificationsIntrospection[] =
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
    // The lock is taken before the thread starts, and wait releases it, while started_ is set
    // under the same mutex. So the constructor returns only after Run has finished setting up,
    // whether or not the connection succeeded, and by then context_ and loop_ are set for the
    // destructor.
    explicit FakeNotificationService(const std::string& address) {
        std::unique_lock<std::mutex> lock(mutex_);
        thread_ = std::thread([this, address] { Run(address); });
        ready_.wait(lock, [this] { return started_; });
    }
    // g_main_context_invoke runs the quit callback on the service's own context, so the loop is
    // stopped from its own thread. join then waits for Run's cleanup to finish.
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
    // owned_ is written before started_ is set, so its value is final by the time the constructor
    // returns.
    bool Owned() const { return owned_; }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    void Run(const std::string& address) {
        context_ = g_main_context_new();
        // The new context becomes this thread's default before the connection is created, so the
        // connection's method calls are dispatched to this thread's loop and not to the test's.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GError* error = nullptr;
        // These flags make an authenticated client connection to a message bus. If it fails,
        // connection stays null, nothing is exported and Owned() stays false, but the constructor
        // still returns.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node =
            g_dbus_node_info_new_for_xml(kFakeNotificationsIntrospection, nullptr);
        // Only the method-call handler is given; the interface has no properties to get or set.
        static const GDBusInterfaceVTable vtable = {
            &FakeNotificationService::OnCall, nullptr, nullptr, {}};
        guint registration = 0;
        if (connection != nullptr) {
            registration = g_dbus_connection_register_object(
                connection, platform::kNotificationsObjectPath, node->interfaces[0], &vtable, this,
                nullptr, nullptr);
            // In the D-Bus standard, flag 4 on RequestName means "do not queue" and a reply of 1
            // means primary owner. So owned_ is true only if this connection holds the name
            // outright.
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", platform::kNotificationsBusName, 4u),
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
        // Teardown runs in reverse order of setup: the object is unexported and the connection
        // closed before the loop and context they use are released.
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
        // OnCall runs on the service thread. The lock guards calls_ and nextId_ against Calls() on
        // the test thread.
        auto* self = static_cast<FakeNotificationService*>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (g_strcmp0(method, "Notify") == 0) {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            gint32 expire = 0;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            // The &s conversions borrow strings from parameters and need no freeing, but the
            // actions and hints iterators are allocated and must be freed even though their
            // contents are not recorded.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary,
                          &body, &actions, &hints, &expire);
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            self->calls_.push_back(std::string("Notify ") + app +
                                   " replaces=" + std::to_string(replaces) + " icon=" + icon +
                                   " summary=" + summary + " body=" + body +
                                   " expire=" + std::to_string(expire));
            // nextId_ starts at 40 and is incremented before use, so the first Notify gets 41 and
            // the second 42.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u)", ++self->nextId_));
        } else {
            // Per the introspection XML, this branch is CloseNotification. It records "Close <id>"
            // and returns an empty reply.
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

}  // namespace lumat::test
