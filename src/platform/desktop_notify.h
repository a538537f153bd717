#pragma once

// A desktop notification: the notice the client shows while it downloads a new version of
// itself, where a Windows program would show a balloon from its tray icon. It speaks to the
// desktop's notification service (org.freedesktop.Notifications on the session bus)
// directly, so it needs neither a registered application nor a notification library; a
// desktop without the service simply shows nothing. Calls block for at most a few seconds
// and may be made from any thread.

#include <cstdint>
#include <string>

namespace lumat::platform {

// The bus name, object path and interface of the notification service.
inline constexpr char kNotificationsBusName[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsObjectPath[] = "/org/freedesktop/Notifications";
inline constexpr char kNotificationsInterface[] = "org.freedesktop.Notifications";
// The name notifications carry as their sender.
inline constexpr char kNotificationAppName[] = "Lumat";

// One notification: shown once, withdrawn when asked or when the object goes, so that no
// path leaves a stale notice on the desktop.
class DesktopNotification {
  public:
    DesktopNotification() = default;
    ~DesktopNotification();
    DesktopNotification(const DesktopNotification&) = delete;
    DesktopNotification& operator=(const DesktopNotification&) = delete;

    // Shows the notice (UTF-8 texts; iconName is a theme icon name or an absolute path,
    // empty for none). It stays until it is withdrawn or the service's default time has
    // passed. A second call replaces the notice in place. False when the service cannot be
    // reached or refuses it.
    bool Show(const std::string& summary, const std::string& body, const std::string& iconName);
    // Withdraws the notice if it is shown; nothing otherwise.
    void Withdraw();

    bool IsShown() const { return id_ != 0; }
    // The service's id of the notice, 0 when none is shown.
    uint32_t Id() const { return id_; }

  private:
    uint32_t id_ = 0;
};

}  // namespace lumat::platform
