// Input: the pointer, wheel, key and focus events of a window's GTK widgets, translated into
// the Win32-style messages its handler and paint manager expect. Input meets the paint
// manager's pre-message filters before it reaches the window's handler, and a pointer press
// is kept at hand while it is handled so that a caption or border can start a move or resize
// with it.

#include <gtk/gtk.h>

#include "uilib/ui_edge.h"
#include "uilib/ui_native_client.h"
#include "uilib/ui_native_window.h"
#include "uilib/ui_window.h"
#include "uilib/ui_window_internal.h"

namespace DuiLib {

using internal::Deliver;
using internal::HwndOf;
using internal::Lookup;
using internal::NativeWindow;

namespace {

// The pointer press being handled, for moving and resizing windows with it.
thread_local GdkEventButton* t_currentPress = nullptr;

WPARAM KeyState(guint state) {
    WPARAM keys = 0;
    if (state & GDK_BUTTON1_MASK)
        keys |= 0x0001;
    if (state & GDK_BUTTON3_MASK)
        keys |= 0x0002;
    if (state & GDK_SHIFT_MASK)
        keys |= 0x0004;
    if (state & GDK_CONTROL_MASK)
        keys |= 0x0008;
    return keys;
}

// Keeps the press at hand for BeginMoveDrag and BeginResizeDrag while it is dispatched.
class CurrentPress {
  public:
    explicit CurrentPress(GdkEventButton* ev) { t_currentPress = ev; }
    ~CurrentPress() { t_currentPress = nullptr; }
    CurrentPress(const CurrentPress&) = delete;
    CurrentPress& operator=(const CurrentPress&) = delete;
};

gboolean OnButtonPress(GtkWidget* canvas, GdkEventButton* ev, gpointer data) {
    HWND h = HwndOf(data);
    UINT msg = 0;
    if (ev->type == GDK_BUTTON_PRESS)
        msg = ev->button == 1 ? WM_LBUTTONDOWN : ev->button == 3 ? WM_RBUTTONDOWN : 0;
    else if (ev->type == GDK_2BUTTON_PRESS && ev->button == 1)
        msg = WM_LBUTTONDBLCLK;
    if (msg == 0)
        return FALSE;
    // A press puts the control's tooltip away, as on any desktop: the press may open a menu
    // that the tooltip would otherwise cover. It comes back when the pointer moves to
    // another control.
    gtk_widget_set_has_tooltip(canvas, FALSE);
    gtk_widget_trigger_tooltip_query(canvas);
    // A press on the window's own controls takes the keyboard back from a native widget (a
    // page that was clicked before), as a click beside a page does in a browser; a control
    // that wants it (an edit box) takes it on from there.
    if (!gtk_widget_has_focus(canvas))
        gtk_widget_grab_focus(canvas);
    CurrentPress press(ev);
    DispatchInputMessage(h, msg, KeyState(ev->state),
                         MAKELPARAM(static_cast<int>(ev->x), static_cast<int>(ev->y)));
    return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* ev, gpointer data) {
    UINT msg = ev->button == 1 ? WM_LBUTTONUP : ev->button == 3 ? WM_RBUTTONUP : 0;
    if (msg == 0)
        return FALSE;
    DispatchInputMessage(HwndOf(data), msg, KeyState(ev->state),
                         MAKELPARAM(static_cast<int>(ev->x), static_cast<int>(ev->y)));
    return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer data) {
    DispatchInputMessage(HwndOf(data), WM_MOUSEMOVE, KeyState(ev->state),
                         MAKELPARAM(static_cast<int>(ev->x), static_cast<int>(ev->y)));
    return TRUE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing* ev, gpointer data) {
    if (ev->mode != GDK_CROSSING_NORMAL)
        return FALSE;
    DispatchInputMessage(HwndOf(data), WM_MOUSELEAVE, 0, 0);
    return FALSE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* ev, gpointer data) {
    int delta = 0;
    if (ev->direction == GDK_SCROLL_UP)
        delta = 120;
    else if (ev->direction == GDK_SCROLL_DOWN)
        delta = -120;
    else if (ev->direction == GDK_SCROLL_SMOOTH)
        delta = ev->delta_y < 0 ? 120 : ev->delta_y > 0 ? -120 : 0;
    if (delta == 0)
        return FALSE;
    WPARAM w = (static_cast<WPARAM>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16) |
               KeyState(ev->state);
    DispatchInputMessage(HwndOf(data), WM_MOUSEWHEEL, w,
                         MAKELPARAM(static_cast<int>(ev->x), static_cast<int>(ev->y)));
    return TRUE;
}

WPARAM VirtualKey(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Escape:
            return VK_ESCAPE;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            return VK_RETURN;
        case GDK_KEY_BackSpace:
            return VK_BACK;
        case GDK_KEY_Tab:
            return VK_TAB;
        case GDK_KEY_space:
            return VK_SPACE;
        case GDK_KEY_Left:
            return VK_LEFT;
        case GDK_KEY_Right:
            return VK_RIGHT;
        case GDK_KEY_Up:
            return VK_UP;
        case GDK_KEY_Down:
            return VK_DOWN;
        case GDK_KEY_Delete:
            return VK_DELETE;
        case GDK_KEY_F4:
            return VK_F4;
        default:
            break;
    }
    guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9'))
        return upper;
    return 0;
}

// Keys go to the window's filters (Escape closing a dialog) before the focused widget, as
// in every DuiLib window, with one exception: a browser view's page hears its keys first.
// Only the page knows what a key means to it (Escape in a search box clears the search, it
// must not close the window around it). A key the page leaves alone comes back: WebKit
// emits the event again on the window and lets it pass through the view, and the filters
// then see it here.
gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* ev, gpointer data) {
    HWND h = HwndOf(data);
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return FALSE;
    GtkWindow* gw = GTK_WINDOW(widget);
    const bool pageFirst =
        w->client != nullptr && w->client->IsBrowserWidget(gtk_window_get_focus(gw));
    if (pageFirst && gtk_window_propagate_key_event(gw, ev))
        return TRUE;
    if (WPARAM vk = VirtualKey(ev->keyval); vk != 0) {
        if (w->client != nullptr)
            w->client->TakeKeyHandled();  // a flag left over from a key sent by code
        DispatchInputMessage(h, WM_KEYDOWN, vk, 0);
        w = Lookup(h);
        // A key a filter handled stops here, as does any key whose window went away.
        if (w == nullptr || (w->client != nullptr && w->client->TakeKeyHandled()))
            return TRUE;
    }
    // Any other key goes on to the focused widget through GTK's own handling, unless the
    // page has had it already.
    return pageFirst ? TRUE : FALSE;
}

// The canvas taking the keyboard leaves the paint manager's focus where the press that
// follows puts it; any other widget (an edit box's entry, a page) takes the paint manager's
// focus with it, so that the keys typed there no longer reach a button clicked before.
void OnSetFocus(GtkWindow*, GtkWidget* widget, gpointer data) {
    NativeWindow* w = Lookup(HwndOf(data));
    if (w == nullptr || w->destroying || w->client == nullptr || widget == w->canvas)
        return;
    w->client->OnNativeFocusMoved(widget);
}

gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    if (NativeWindow* w = Lookup(HwndOf(data)))
        Deliver(w, WM_SETFOCUS, 0, 0);
    return FALSE;
}

gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
    if (NativeWindow* w = Lookup(HwndOf(data)))
        Deliver(w, WM_KILLFOCUS, 0, 0);
    return FALSE;
}

}  // namespace

namespace internal {

void ConnectInput(NativeWindow* w) {
    gtk_widget_add_events(w->canvas, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                         GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                         GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    gpointer data = DataOf(w->hwnd);
    g_signal_connect(w->canvas, "button-press-event", G_CALLBACK(Guarded<OnButtonPress>), data);
    g_signal_connect(w->canvas, "button-release-event", G_CALLBACK(Guarded<OnButtonRelease>), data);
    g_signal_connect(w->canvas, "motion-notify-event", G_CALLBACK(Guarded<OnMotion>), data);
    g_signal_connect(w->canvas, "leave-notify-event", G_CALLBACK(Guarded<OnLeave>), data);
    g_signal_connect(w->canvas, "scroll-event", G_CALLBACK(Guarded<OnScroll>), data);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(Guarded<OnKeyPress>), data);
    // After GTK's own handler, so that the new focus widget is in place when the client
    // looks.
    g_signal_connect_after(w->window, "set-focus", G_CALLBACK(Guarded<OnSetFocus>), data);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(Guarded<OnFocusIn>), data);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(Guarded<OnFocusOut>), data);
}

}  // namespace internal

LRESULT DispatchInputMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr || w->destroying || !w->enabled)
        return 0;
    if (w->client != nullptr) {
        LRESULT result = 0;
        if (w->client->PreMessageHandler(msg, wParam, lParam, result))
            return result;
        w = Lookup(h);
        if (w == nullptr || w->destroying)
            return 0;
    }
    return Deliver(w, msg, wParam, lParam);
}

namespace native {

bool BeginMoveDrag(HWND h) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr || t_currentPress == nullptr || w->maximized)
        return false;
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(t_currentPress->button),
                               static_cast<gint>(t_currentPress->x_root),
                               static_cast<gint>(t_currentPress->y_root), t_currentPress->time);
    return true;
}

bool BeginResizeDrag(HWND h, int edge) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr || t_currentPress == nullptr || w->maximized)
        return false;
    gtk_window_begin_resize_drag(GTK_WINDOW(w->window), static_cast<GdkWindowEdge>(edge),
                                 static_cast<gint>(t_currentPress->button),
                                 static_cast<gint>(t_currentPress->x_root),
                                 static_cast<gint>(t_currentPress->y_root), t_currentPress->time);
    return true;
}

}  // namespace native
}  // namespace DuiLib
