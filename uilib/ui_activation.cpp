// Single-instance activation: a later start of the program finds the running instance's
// window among the window manager's clients and activates it (X11), and the running instance
// brings its own window forward when a later start asks it to (X11 or Wayland).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "uilib/ui_window.h"

namespace DuiLib {

using lumat::platform::WideToUtf8;

bool ActivateOtherProcessWindow(const wchar_t* className) {
    if (className == nullptr)
        return false;
    const std::string wanted = WideToUtf8(className);
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr)
        return false;
    Window root = DefaultRootWindow(dpy);
    Atom clientList = XInternAtom(dpy, "_NET_CLIENT_LIST", True);
    Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    Atom activeAtom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    Window found = 0;
    if (clientList != None) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, root, clientList, 0, 1 << 16, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            auto* windows = reinterpret_cast<Window*>(data);
            for (unsigned long i = 0; i < count && found == 0; ++i) {
                XClassHint hint{};
                if (!XGetClassHint(dpy, windows[i], &hint))
                    continue;
                bool match = hint.res_class != nullptr && wanted == hint.res_class;
                if (hint.res_name != nullptr)
                    XFree(hint.res_name);
                if (hint.res_class != nullptr)
                    XFree(hint.res_class);
                if (!match)
                    continue;
                // Our own windows do not count as a running instance.
                if (pidAtom != None) {
                    unsigned char* pidData = nullptr;
                    unsigned long pidCount = 0;
                    if (XGetWindowProperty(dpy, windows[i], pidAtom, 0, 1, False, XA_CARDINAL,
                                           &type, &format, &pidCount, &after,
                                           &pidData) == Success &&
                        pidData != nullptr) {
                        bool own = pidCount == 1 &&
                                   static_cast<pid_t>(*reinterpret_cast<unsigned long*>(pidData)) ==
                                       getpid();
                        XFree(pidData);
                        if (own)
                            continue;
                    }
                }
                found = windows[i];
            }
            XFree(data);
        }
    }
    if (found != 0) {
        XMapRaised(dpy, found);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = found;
        ev.xclient.message_type = activeAtom;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // source: a pager, which window managers always obey
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(dpy);
    }
    XCloseDisplay(dpy);
    return found != 0;
}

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
