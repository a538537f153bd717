#include <gtk/gtk.h>

#include "uilib/ui_window.h"

namespace DuiLib {

bool BringWindowForward(HWND h, const std::string& activationToken) {
    GtkWidget* widget = GetNativeWindow(h);
    if (widget == nullptr)
        return false;
    GtkWindow* window = GTK_WINDOW(widget);
    ShowWindow(h, SW_SHOW);
    // The window library learns of minimising from the window system, which Wayland never
    // tells; restoring a window that is not minimised does nothing, so it is always asked.
    gtk_window_deiconify(window);
    // With a token the desktop gave the later start, the window manager (startup id) or
    // compositor (xdg-activation token) lets this window take the focus, and the launcher's
    // busy feedback for that start ends here, since the later start itself shows nothing.
    if (!activationToken.empty())
        gtk_window_set_startup_id(window, activationToken.c_str());
    return SetForegroundWindow(h);
}

}  // namespace DuiLib
