#include "uilib/ui_clipboard.h"

#include <gtk/gtk.h>

#include "platform/codepage.h"

namespace DuiLib {

namespace {

GtkClipboard* DesktopClipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)
                              : nullptr;
}

}  // namespace

bool SetClipboardText(const std::wstring& text) {
    GtkClipboard* clipboard = DesktopClipboard();
    if (clipboard == nullptr)
        return false;
    std::string utf8 = lumat::platform::WideToUtf8(text);
    // The clipboard object belongs to GTK, not to a window, so the text is served for as long
    // as the program runs; set_text also marks it for the clipboard manager to keep at exit.
    gtk_clipboard_set_text(clipboard, utf8.data(), static_cast<gint>(utf8.size()));
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return true;
}

std::optional<std::wstring> GetClipboardText() {
    GtkClipboard* clipboard = DesktopClipboard();
    if (clipboard == nullptr)
        return std::nullopt;
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (text == nullptr)
        return std::nullopt;
    std::wstring wide = lumat::platform::Utf8ToWide(text);
    g_free(text);
    return wide;
}

RECT GetMonitorWorkAreaAt(POINT pt) {
    GdkRectangle area{0, 0, 1024, 768};
    if (GdkDisplay* display = gdk_display_get_default())
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, pt.x, pt.y))
            gdk_monitor_get_workarea(monitor, &area);
    return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
}

}  // namespace DuiLib
