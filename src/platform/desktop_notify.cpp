#include "platform/desktop_notify.h"

#include <gio/gio.h>

namespace lumat::platform {

namespace {

// The longest a call to the service may take; a service that hangs must not hold the
// update worker.
constexpr int kCallTimeoutMs = 3000;

// The session bus, or null when there is none. The connection is GIO's shared one.
GDBusConnection* SessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    return bus;
}

}  // namespace

DesktopNotification::~DesktopNotification() {
    Withdraw();
}

bool DesktopNotification::Show(const std::string& summary, const std::string& body,
                               const std::string& iconName) {
    GDBusConnection* bus = SessionBus();
    if (bus == nullptr)
        return false;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Passing the id of the notice already shown replaces it instead of adding a second.
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", kNotificationAppName, id_, iconName.c_str(),
                      summary.c_str(), body.c_str(), &actions, &hints, -1);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kNotificationsBusName, kNotificationsObjectPath, kNotificationsInterface, "Notify",
        parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    id_ = id;
    return id_ != 0;
}

void DesktopNotification::Withdraw() {
    if (id_ == 0)
        return;
    const uint32_t id = id_;
    id_ = 0;
    GDBusConnection* bus = SessionBus();
    if (bus == nullptr)
        return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kNotificationsBusName, kNotificationsObjectPath, kNotificationsInterface,
        "CloseNotification", g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_clear_error(&error);
}

}  // namespace lumat::platform
