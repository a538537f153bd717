// Windows themselves: CWindowWnd's creation, modal loop and lifetime, and the Win32-style
// functions over a window's state (showing, enabling, placing, styles, titles, activation,
// opacity, icons). The other jobs of the window code have files of their own: the handle
// table, the message queue, timers, input, the frame and its shape, the canvas and
// single-instance activation; they share the window record of ui_native_window.h.

#include "uilib/ui_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "uilib/gtk_compat.h"
#include "uilib/ui_edge.h"
#include "uilib/ui_native_client.h"
#include "uilib/ui_native_window.h"
#include "uilib/ui_window_internal.h"

namespace DuiLib {

using lumat::platform::WideToUtf8;

using internal::AddToTable;
using internal::AllWindows;
using internal::ApplyShape;
using internal::ConnectCanvas;
using internal::ConnectFrame;
using internal::ConnectInput;
using internal::DataOf;
using internal::Deliver;
using internal::DesktopComposites;
using internal::HwndOf;
using internal::KillWindowTimers;
using internal::Lookup;
using internal::MarkDestroying;
using internal::ModalState;
using internal::NativeWindow;
using internal::NewHandle;
using internal::NoteMainThread;
using internal::OnMainThread;
using internal::PlaceNative;
using internal::RemoveFromTable;
using internal::ToHwnd;

namespace {

// Resource ids mapped to PNG bytes, filled by SetIconResource and read by SetIcon. The mutex lets
// those two run on different threads.
std::mutex g_iconMutex;
std::map<UINT, std::string> g_icons;

// Runs when the window manager asks to close the window. A disabled window (held by a modal loop
// or a wait) ignores the request. Otherwise it becomes WM_SYSCOMMAND/SC_CLOSE, which
// DefWindowProcW turns into WM_CLOSE and then DestroyWindow, unless the object's handler answers
// it differently.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    HWND h = HwndOf(data);
    // The window stays whatever the handler does (FALSE would let GTK destroy it under the
    // handle table), so the handler runs inside the edge here rather than at it.
    if (NativeWindow* w = Lookup(h); w != nullptr && w->enabled)
        RunAtEdge([&] { SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0); });
    return TRUE;
}

}  // namespace

// ---- CWindowWnd ----

struct WindowAccess {
    // Lets DestroyWindow clear an object's handle and invoke its OnFinalMessage.
    static void Forget(CWindowWnd* w) { w->m_hWnd = nullptr; }
    static void Final(CWindowWnd* w, HWND h) { w->OnFinalMessage(h); }
};

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    // The object goes before its window: the window goes too, and no message reaches the
    // object any more.
    if (NativeWindow* w = Lookup(m_hWnd)) {
        // Detaching first keeps DestroyWindow from sending WM_DESTROY and WM_NCDESTROY, or calling
        // OnFinalMessage, on an object whose destructor is already running.
        w->object = nullptr;
        DestroyWindow(m_hWnd);
    }
}

HWND CWindowWnd::Create(HWND parent, const wchar_t* name, DWORD style, DWORD exStyle,
                        const RECT& rc, void* menu) {
    return Create(parent, name, style, exStyle, rc.left, rc.top, rc.right - rc.left,
                  rc.bottom - rc.top, menu);
}

HWND CWindowWnd::Create(HWND parent, const wchar_t* name, DWORD style, DWORD exStyle, int x, int y,
                        int cx, int cy, void*) {
    // Without a display, or off the main thread, no window is made and the result is null.
    if (gdk_display_get_default() == nullptr || !OnMainThread())
        return nullptr;
    NoteMainThread();
    auto* w = new NativeWindow;
    w->hwnd = NewHandle();
    w->object = this;
    // An owner that is not a live window is dropped, so the window has no owner rather than a
    // stale one.
    w->owner = DuiLib::IsWindow(parent) ? parent : nullptr;
    w->style = style;
    w->exStyle = exStyle;
    w->className = GetWindowClassName() != nullptr ? GetWindowClassName() : L"";
    w->title = name != nullptr ? name : L"";
    w->topmost = (exStyle & WS_EX_TOPMOST) != 0;

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The record holds its own reference to the GtkWindow. DestroyWindow releases it with
    // g_object_unref after gtk_widget_destroy.
    g_object_ref_sink(w->window);
    GtkWindow* gw = GTK_WINDOW(w->window);
    // The window has no system title bar. Its frame is handled through ConnectFrame.
    gtk_window_set_decorated(gw, FALSE);
    gtk_window_set_title(gw, WideToUtf8(w->title).c_str());
    compat::SetWindowClass(gw, "lumat", WideToUtf8(w->className).c_str());
    // Tool windows stay out of the taskbar and the pager and get the utility type hint.
    if (exStyle & WS_EX_TOOLWINDOW) {
        gtk_window_set_skip_taskbar_hint(gw, TRUE);
        gtk_window_set_skip_pager_hint(gw, TRUE);
        gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (w->topmost)
        gtk_window_set_keep_above(gw, TRUE);
    if (w->owner != nullptr)
        if (NativeWindow* ow = Lookup(w->owner))
            gtk_window_set_transient_for(gw, GTK_WINDOW(ow->window));
    // On a compositing desktop the RGBA visual and app painting let transparent canvas pixels show
    // what is behind the window. w->alpha records that this took effect.
    if (DesktopComposites()) {
        w->alpha = true;
        gtk_widget_set_visual(w->window, gdk_screen_get_rgba_visual(gdk_screen_get_default()));
        gtk_widget_set_app_paintable(w->window, TRUE);
    }

    w->overlay = gtk_overlay_new();
    w->canvas = gtk_drawing_area_new();
    // The canvas can take focus, so keyboard input has somewhere to go in a window that holds no
    // other widget.
    gtk_widget_set_can_focus(w->canvas, TRUE);
    gtk_container_add(GTK_CONTAINER(w->overlay), w->canvas);
    gtk_container_add(GTK_CONTAINER(w->window), w->overlay);
    gtk_widget_show(w->canvas);
    gtk_widget_show(w->overlay);

    // Callbacks receive the handle's data, not the record, and look the record up again on each
    // call, since DestroyWindow deletes the record.
    gpointer data = DataOf(w->hwnd);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(Guarded<OnDelete>), data);
    ConnectCanvas(w);
    ConnectInput(w);
    ConnectFrame(w);

    // A size counts only when both values are positive and neither is CW_USEDEFAULT. For example,
    // cx = CW_USEDEFAULT with cy = 300 gives a 1x1 placeholder, and PlaceNative is told that no
    // size was given.
    bool sizeGiven = cx != CW_USEDEFAULT && cy != CW_USEDEFAULT && cx > 0 && cy > 0;
    w->width = sizeGiven ? cx : 1;
    w->height = sizeGiven ? cy : 1;
    bool positionGiven = x != CW_USEDEFAULT && y != CW_USEDEFAULT;
    if (positionGiven) {
        w->x = x;
        w->y = y;
    }
    PlaceNative(w, positionGiven, sizeGiven);
    // The window enters the table, and m_hWnd is set, before WM_CREATE, so the handler can already
    // use the handle.
    AddToTable(w);
    m_hWnd = w->hwnd;
    HWND h = w->hwnd;
    // As on Win32, -1 from WM_CREATE aborts creation: the window is destroyed and null is
    // returned.
    if (HandleMessage(WM_CREATE, 0, 0) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    // The WM_CREATE handler may have destroyed the window itself.
    if (!DuiLib::IsWindow(h))
        return nullptr;
    if (style & WS_VISIBLE)
        DuiLib::ShowWindow(h, SW_SHOWNORMAL);
    // Showing delivers WM_SHOWWINDOW, whose handler may destroy the window, so the handle is
    // checked once more.
    return DuiLib::IsWindow(h) ? h : nullptr;
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    DuiLib::ShowWindow(m_hWnd, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
    HWND h = m_hWnd;
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return 0;
    // ModalState is shared: the record's copy goes with the window, but this one keeps the result
    // readable after the window is destroyed.
    auto state = std::make_shared<ModalState>();
    w->modal = state;
    HWND owner = w->owner;
    // The owner is re-enabled only if this call disabled it. An owner already disabled by an outer
    // modal loop or wait stays with whoever disabled it.
    bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled)
        EnableWindow(owner, false);
    gtk_window_set_modal(GTK_WINDOW(w->window), TRUE);
    DuiLib::ShowWindow(h, SW_SHOWNORMAL);
    // The nested loop keeps every other window's messages and timers flowing.
    while (DuiLib::IsWindow(h) && !IsQuitPosted()) g_main_context_iteration(nullptr, TRUE);
    // After a quit the window may still exist, so its modal mark is removed here.
    if (NativeWindow* still = Lookup(h)) {
        gtk_window_set_modal(GTK_WINDOW(still->window), FALSE);
        still->modal.reset();
    }
    if (ownerWasEnabled && DuiLib::IsWindow(owner)) {
        EnableWindow(owner, true);
        SetForegroundWindow(owner);
    }
    return state->result;
}

void CWindowWnd::Close(UINT nRet) {
    // Posted rather than sent, so the window closes only after the current handler has returned.
    DuiLib::PostMessageW(m_hWnd, WM_CLOSE, nRet, 0);
}

// Centres on the owner when it is visible and not minimised, otherwise on the work area, then
// clamps into the work area. Example: area 0..1920, owner 1500..1900, width 600 gives x = 1700 −
// 300 = 1400; 1400 + 600 > 1920, so x becomes 1320.
void CWindowWnd::CenterWindow() {
    RECT dlg;
    if (!GetWindowRect(m_hWnd, &dlg))
        return;
    int dw = dlg.right - dlg.left;
    int dh = dlg.bottom - dlg.top;
    RECT area = GetWorkArea();
    RECT center = area;
    HWND owner = GetWindowOwner(m_hWnd);
    RECT ownerRect;
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner) &&
        GetWindowRect(owner, &ownerRect))
        center = ownerRect;
    int x = (center.left + center.right) / 2 - dw / 2;
    int y = (center.top + center.bottom) / 2 - dh / 2;
    if (x < area.left)
        x = area.left;
    else if (x + dw > area.right)
        x = area.right - dw;
    if (y < area.top)
        y = area.top;
    else if (y + dh > area.bottom)
        y = area.bottom - dh;
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT res) {
    NativeWindow* w = Lookup(m_hWnd);
    if (w == nullptr)
        return;
    // The bytes are copied under the lock, so decoding runs without holding it. An id that was
    // never registered changes nothing.
    std::string bytes;
    {
        std::lock_guard lock(g_iconMutex);
        auto it = g_icons.find(res);
        if (it == g_icons.end())
            return;
        bytes = it->second;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
            gtk_window_set_icon(GTK_WINDOW(w->window), icon);
    } else {
        // The loader is closed on the failure path too, as GdkPixbuf expects before the last
        // unref.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

bool CWindowWnd::IsWindow() const {
    return DuiLib::IsWindow(m_hWnd);
}

LRESULT CWindowWnd::SendMessageW(UINT msg, WPARAM wParam, LPARAM lParam) {
    return DuiLib::SendMessageW(m_hWnd, msg, wParam, lParam);
}

bool CWindowWnd::PostMessageW(UINT msg, WPARAM wParam, LPARAM lParam) {
    return DuiLib::PostMessageW(m_hWnd, msg, wParam, lParam);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    RECT rc;
    if (!GetClientRect(m_hWnd, &rc))
        return;
    // A negative value keeps the current dimension: ResizeClient(-1, 400) keeps the width and sets
    // the height to 400.
    if (cx < 0)
        cx = rc.right;
    if (cy < 0)
        cy = rc.bottom;
    SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

// ---- Free functions ----

LRESULT DefWindowProcW(HWND h, UINT msg, WPARAM wParam, LPARAM) {
    // Only close and the system commands have default behaviour; every other message returns 0.
    // Masking with 0xFFF0 drops the four low bits, which Win32 reserves for the system.
    switch (msg) {
        case WM_CLOSE:
            DestroyWindow(h);
            return 0;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    SendMessageW(h, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MINIMIZE:
                    ShowWindow(h, SW_MINIMIZE);
                    return 0;
                case SC_MAXIMIZE:
                    ShowWindow(h, SW_SHOWMAXIMIZED);
                    return 0;
                case SC_RESTORE:
                    ShowWindow(h, SW_RESTORE);
                    return 0;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

bool DestroyWindow(HWND h) {
    NativeWindow* w = Lookup(h);
    // The destroying mark makes a re-entrant call, from a handler or the owner loop below, return
    // false.
    if (w == nullptr || w->destroying)
        return false;
    MarkDestroying(w);
    // Owned windows go first, as on Windows.
    for (NativeWindow* other : AllWindows())
        if (other->owner == h && !other->destroying)
            DestroyWindow(other->hwnd);
    // WM_DESTROY arrives while the window is still in the table, so the handler can still query
    // and use it.
    if (w->object != nullptr)
        w->object->HandleMessage(WM_DESTROY, 0, 0);
    // Timers are killed before the window leaves the table. OnTimer would otherwise find no window
    // and drop its entry on the next tick.
    KillWindowTimers(h);
    RemoveFromTable(h);
    // The object and widget are taken out of the record before it is deleted, because both are
    // needed afterwards.
    CWindowWnd* object = w->object;
    GtkWidget* window = w->window;
    gtk_widget_destroy(window);
    g_object_unref(window);
    delete w;
    if (object != nullptr) {
        // WM_NCDESTROY and OnFinalMessage come last, after the handle no longer resolves. Nothing
        // here touches the object after OnFinalMessage.
        object->HandleMessage(WM_NCDESTROY, 0, 0);
        // The handle is cleared before OnFinalMessage, so a later ~CWindowWnd finds no window to
        // destroy.
        WindowAccess::Forget(object);
        WindowAccess::Final(object, h);
    }
    return true;
}

bool ShowWindow(HWND h, int cmd) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr || w->destroying)
        return false;
    // Returns the previous visibility, as on Win32. WM_SHOWWINDOW is sent only on a change, and
    // after each handler call the record is looked up again in case the window was destroyed.
    bool wasVisible = w->visible;
    bool show = cmd != SW_HIDE;
    if (show && !wasVisible) {
        Deliver(w, WM_SHOWWINDOW, 1, 0);
        if ((w = Lookup(h)) == nullptr)
            return false;
        if (w->client != nullptr) {
            w->client->SendWindowInitOnce();
            if ((w = Lookup(h)) == nullptr)
                return false;
        }
    } else if (!show && wasVisible) {
        Deliver(w, WM_SHOWWINDOW, 0, 0);
        if ((w = Lookup(h)) == nullptr)
            return false;
    }
    GtkWindow* gw = GTK_WINDOW(w->window);
    switch (cmd) {
        case SW_HIDE:
            gtk_widget_hide(w->window);
            w->visible = false;
            break;
        case SW_SHOWNA:
        case SW_SHOWNOACTIVATE:
            // Focus-on-map is turned off only for this show, so the window appears without taking
            // focus, then turned back on for later shows.
            gtk_window_set_focus_on_map(gw, FALSE);
            gtk_widget_show(w->window);
            gtk_window_set_focus_on_map(gw, TRUE);
            w->visible = true;
            break;
        case SW_SHOWMAXIMIZED:
            gtk_window_maximize(gw);
            gtk_widget_show(w->window);
            gtk_window_present(gw);
            w->visible = true;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            // A hidden window is shown first so there is something to iconify.
            if (!w->visible) {
                gtk_widget_show(w->window);
                w->visible = true;
            }
            gtk_window_iconify(gw);
            break;
        case SW_RESTORE:
            gtk_window_deiconify(gw);
            // Restoring also leaves the maximised state.
            if (w->maximized)
                gtk_window_unmaximize(gw);
            gtk_widget_show(w->window);
            gtk_window_present(gw);
            w->visible = true;
            break;
        // SW_SHOW, SW_SHOWNORMAL and every other command: un-minimise if needed, show, and
        // present.
        default:
            if (w->minimized)
                gtk_window_deiconify(gw);
            gtk_widget_show(w->window);
            gtk_window_present(gw);
            w->visible = true;
            break;
    }
    return wasVisible;
}

bool IsWindowVisible(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr && w->visible;
}

bool EnableWindow(HWND h, bool enable) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return false;
    // Returns whether the window was disabled before, as on Win32. WM_ENABLE is sent, and
    // sensitivity changed, only on an actual change.
    bool wasDisabled = !w->enabled;
    if (w->enabled != enable) {
        w->enabled = enable;
        gtk_widget_set_sensitive(w->window, enable);
        Deliver(w, WM_ENABLE, enable ? 1 : 0, 0);
    }
    return wasDisabled;
}

bool IsWindowEnabled(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr && w->enabled;
}

bool IsZoomed(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr && w->maximized;
}

bool IsIconic(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr && w->minimized;
}

bool GetWindowRect(HWND h, RECT* rc) {
    // The desktop handle reports the primary monitor, or else the monitor at (0, 0). It is false
    // when there is no display.
    if (h == GetDesktopWindow() && rc != nullptr) {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor =
            display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
        if (monitor == nullptr && display != nullptr)
            monitor = gdk_display_get_monitor_at_point(display, 0, 0);
        if (monitor == nullptr)
            return false;
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        *rc =
            RECT{geometry.x, geometry.y, geometry.x + geometry.width, geometry.y + geometry.height};
        return true;
    }
    NativeWindow* w = Lookup(h);
    if (w == nullptr || rc == nullptr)
        return false;
    *rc = RECT{w->x, w->y, w->x + w->width, w->y + w->height};
    return true;
}

bool GetClientRect(HWND h, RECT* rc) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr || rc == nullptr)
        return false;
    *rc = RECT{0, 0, w->width, w->height};
    return true;
}

bool ClientToScreen(HWND h, POINT* pt) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr || pt == nullptr)
        return false;
    pt->x += w->x;
    pt->y += w->y;
    return true;
}

bool SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return false;
    GtkWindow* gw = GTK_WINDOW(w->window);
    // The size changes only when both values are positive: SetWindowPos(h, nullptr, 0, 0, 0, 0,
    // SWP_NOMOVE) leaves it as it was. The shape is reapplied after every resize.
    if (!(flags & SWP_NOSIZE) && cx > 0 && cy > 0) {
        w->width = cx;
        w->height = cy;
        PlaceNative(w, false, true);
        ApplyShape(w);
    }
    if (!(flags & SWP_NOMOVE)) {
        w->x = x;
        w->y = y;
        PlaceNative(w, true, false);
    }
    if (!(flags & SWP_NOZORDER)) {
        // Only HWND_TOPMOST, HWND_NOTOPMOST and HWND_TOP have an effect. Any other insert-after
        // handle leaves the stacking order unchanged.
        if (after == HWND_TOPMOST) {
            w->topmost = true;
            w->exStyle |= WS_EX_TOPMOST;
            gtk_window_set_keep_above(gw, TRUE);
        } else if (after == HWND_NOTOPMOST) {
            w->topmost = false;
            w->exStyle &= ~WS_EX_TOPMOST;
            gtk_window_set_keep_above(gw, FALSE);
        } else if (after == HWND_TOP) {
            if (GdkWindow* gdkw = gtk_widget_get_window(w->window))
                gdk_window_raise(gdkw);
        }
    }
    // Show and hide are handled after the geometry, so the window appears already in its new
    // place.
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(h, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    else if (flags & SWP_HIDEWINDOW)
        ShowWindow(h, SW_HIDE);
    return true;
}

bool MoveWindow(HWND h, int x, int y, int cx, int cy, bool repaint) {
    bool ok = SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    if (ok && repaint)
        native::QueueDraw(h, nullptr);
    return ok;
}

HWND GetWindowOwner(HWND h) {
    NativeWindow* w = Lookup(h);
    // An owner that has been destroyed reads as no owner.
    return w != nullptr && IsWindow(w->owner) ? w->owner : nullptr;
}

DWORD GetWindowStyle(HWND h) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return 0;
    // The state bits come from the live record, not from the stored style. A stored WS_VISIBLE on
    // a hidden window is cleared, for example.
    DWORD style = w->style & ~(WS_VISIBLE | WS_DISABLED | WS_MAXIMIZE | WS_MINIMIZE);
    if (w->visible)
        style |= WS_VISIBLE;
    if (!w->enabled)
        style |= WS_DISABLED;
    if (w->maximized)
        style |= WS_MAXIMIZE;
    if (w->minimized)
        style |= WS_MINIMIZE;
    return style;
}

DWORD GetWindowExStyle(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr ? w->exStyle : 0;
}

bool SetWindowStyle(HWND h, DWORD style) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return false;
    // The style is only recorded. Nothing on the GTK window changes, and the state bits are still
    // overridden on read.
    w->style = style;
    return true;
}

bool IsTopMostWindow(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr && w->topmost;
}

bool SetWindowTextW(HWND h, const wchar_t* text) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return false;
    w->title = text != nullptr ? text : L"";
    gtk_window_set_title(GTK_WINDOW(w->window), WideToUtf8(w->title).c_str());
    return true;
}

std::wstring GetWindowTextW(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr ? w->title : std::wstring();
}

std::wstring GetClassNameW(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr ? w->className : std::wstring();
}

bool SetForegroundWindow(HWND h) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return false;
    GdkWindow* gdkw = gtk_widget_get_window(w->window);
    guint32 time = GDK_CURRENT_TIME;
    // On X11 the server's current time is passed, so the window manager's focus-stealing rules see
    // a fresh request. Elsewhere GDK_CURRENT_TIME is used.
    if (gdkw != nullptr && GDK_IS_X11_WINDOW(gdkw))
        time = gdk_x11_get_server_time(gdkw);
    gtk_window_present_with_time(GTK_WINDOW(w->window), time);
    return true;
}

HWND SetActiveWindow(HWND h) {
    HWND previous = GetActiveWindow();
    SetForegroundWindow(h);
    return previous;
}

HWND GetActiveWindow() {
    // The first window GTK reports as active, in table order. Null when none of ours is active.
    for (NativeWindow* w : AllWindows())
        if (gtk_window_is_active(GTK_WINDOW(w->window)))
            return w->hwnd;
    return nullptr;
}

bool SetWindowOpacity(HWND h, BYTE opacity) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return false;
    w->opacity = opacity;
    // 0..255 maps to 0.0..1.0, so 128 gives about 0.502.
    gtk_widget_set_opacity(w->window, opacity / 255.0);
    return true;
}

BYTE GetWindowOpacity(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr ? w->opacity : 0;
}

HWND FindWindowW(const wchar_t* className, const wchar_t* windowName) {
    for (NativeWindow* w : AllWindows()) {
        if (w->destroying)
            continue;
        // A null criterion matches any window. The first match in table order wins, and windows
        // being destroyed are skipped.
        if (className != nullptr && w->className != className)
            continue;
        if (windowName != nullptr && w->title != windowName)
            continue;
        return w->hwnd;
    }
    return nullptr;
}

HWND GetDesktopWindow() {
    // GetWindowRect recognises this handle and answers with the primary monitor's bounds.
    return ToHwnd(1);
}

bool SetWindowNotificationKind(HWND h) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return false;
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
    // A notification never takes focus: neither when it is clicked nor when it is mapped.
    gtk_window_set_accept_focus(gw, FALSE);
    gtk_window_set_focus_on_map(gw, FALSE);
    return true;
}

RECT GetWorkArea() {
    GdkRectangle area = compat::PrimaryWorkArea();
    return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
}

bool GetCursorPos(POINT* pt) {
    if (pt == nullptr)
        return false;
    int x = 0, y = 0;
    if (!compat::PointerPosition(&x, &y))
        return false;
    pt->x = x;
    pt->y = y;
    return true;
}

bool InitWindowSystem() {
    NoteMainThread();
    // A second call finds the display already open and returns at once.
    if (gdk_display_get_default() != nullptr)
        return true;
    g_set_prgname("lumat");
    return gtk_init_check(nullptr, nullptr);
}

namespace {
// A nesting count: only the first CWaitCursor sets the wait cursor, and only the last to end
// restores it.
int g_waitCursors = 0;

void SetAllCursors(const char* name) {
    for (NativeWindow* w : AllWindows()) native::SetCursor(w->hwnd, name);
    // The flush sends the cursor change to the display at once, rather than on the loop's next
    // turn.
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
}
}  // namespace

CWaitCursor::CWaitCursor() {
    if (g_waitCursors++ == 0)
        SetAllCursors("wait");
}

CWaitCursor::~CWaitCursor() {
    if (--g_waitCursors == 0)
        SetAllCursors(nullptr);
}

void SetIconResource(UINT id, const void* png, size_t size) {
    std::lock_guard lock(g_iconMutex);
    // A null or empty image removes the id, so SetIcon then leaves the window's icon unchanged.
    if (png == nullptr || size == 0)
        g_icons.erase(id);
    else
        g_icons[id] = std::string(static_cast<const char*>(png), size);
}

GtkWidget* GetNativeWindow(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr ? w->window : nullptr;
}

}  // namespace DuiLib
