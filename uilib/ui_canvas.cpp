// The canvas: the drawing area that fills a window's client area, with the overlay above it
// that holds native widgets (browser views, edit boxes). The window's client, the paint
// manager, paints it and places those widgets; the functions here are what it reaches of the
// window for that, and the canvas signals are how the window calls it back.

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "platform/codepage.h"
#include "uilib/gtk_compat.h"
#include "uilib/ui_edge.h"
#include "uilib/ui_native_client.h"
#include "uilib/ui_native_window.h"
#include "uilib/ui_window.h"
#include "uilib/ui_window_internal.h"

namespace DuiLib {

using lumat::platform::WideToUtf8;

using internal::HwndOf;
using internal::Lookup;
using internal::NativeWindow;
using internal::OnMainThread;

namespace {

// The clip extents are doubles: left and top are truncated, while right and bottom are rounded up,
// so a partly covered pixel is still painted; e.g. x2 = 10.2 gives right = 11. Returning TRUE
// stops further draw handlers.
gboolean OnCanvasDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    NativeWindow* w = Lookup(HwndOf(data));
    if (w == nullptr || w->client == nullptr)
        return FALSE;
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    w->client->Paint(cr, RECT{static_cast<int>(x1), static_cast<int>(y1),
                              static_cast<int>(x2 + 0.999), static_cast<int>(y2 + 0.999)});
    if (!w->painted) {
        w->painted = true;
        // Posted, not delivered: their handlers run once this frame has gone out.
        HWND hwnd = w->hwnd;
        // std::exchange empties the list before posting. Because painted is already true, any
        // later PostAfterFirstFrame posts directly and never queues.
        for (const internal::FrameMessage& m : std::exchange(w->afterFirstFrame, {}))
            PostMessageW(hwnd, m.msg, m.wParam, m.lParam);
    }
    return TRUE;
}

void OnCanvasAllocate(GtkWidget*, GdkRectangle* alloc, gpointer data) {
    NativeWindow* w = Lookup(HwndOf(data));
    if (w == nullptr || w->client == nullptr)
        return;
    w->client->OnCanvasResized(alloc->width, alloc->height);
}

// Returning FALSE leaves the overlay to place the widget itself. The width and height are at least
// 1, so an empty or inverted rect such as left 5, right 3 still gives a 1-pixel allocation.
gboolean OnOverlayChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* alloc,
                                gpointer data) {
    NativeWindow* w = Lookup(HwndOf(data));
    RECT rc;
    if (w == nullptr || w->client == nullptr || !w->client->GetNativeRect(widget, &rc))
        return FALSE;
    alloc->x = rc.left;
    alloc->y = rc.top;
    alloc->width = std::max(1, static_cast<int>(rc.right - rc.left));
    alloc->height = std::max(1, static_cast<int>(rc.bottom - rc.top));
    return TRUE;
}

}  // namespace

namespace internal {

// The handlers get the handle data rather than the NativeWindow pointer, and look the window up on
// every signal, so they see null once the handle is no longer registered.
void ConnectCanvas(NativeWindow* w) {
    gpointer data = DataOf(w->hwnd);
    g_signal_connect(w->canvas, "draw", G_CALLBACK(Guarded<OnCanvasDraw>), data);
    g_signal_connect(w->canvas, "size-allocate", G_CALLBACK(Guarded<OnCanvasAllocate>), data);
    g_signal_connect(w->overlay, "get-child-position", G_CALLBACK(Guarded<OnOverlayChildPosition>),
                     data);
}

}  // namespace internal

// Returns false for an unknown window, one being destroyed, or a call off the main thread, since
// afterFirstFrame is only touched there. Before the first paint, the message is queued and true is
// returned.
bool PostAfterFirstFrame(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr || w->destroying || !OnMainThread())
        return false;
    if (w->painted)
        return PostMessageW(h, msg, wParam, lParam);
    w->afterFirstFrame.push_back({msg, wParam, lParam});
    return true;
}

namespace native {

bool AttachClient(HWND h, INativeWindowClient* client) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return false;
    w->client = client;
    // Asks for a new size allocation, so the newly attached client learns the canvas size through
    // the size-allocate handler.
    gtk_widget_queue_resize(w->canvas);
    return true;
}

void DetachClient(HWND h, INativeWindowClient* client) {
    NativeWindow* w = Lookup(h);
    // Only the attached client detaches itself, so a late detach from a replaced client cannot
    // clear its successor.
    if (w != nullptr && w->client == client)
        w->client = nullptr;
}

INativeWindowClient* WindowClient(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr ? w->client : nullptr;
}

void QueueDraw(HWND h, const RECT* rc) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return;
    // A null rect redraws the whole canvas; otherwise the RECT's edges are turned into an origin
    // plus a width and height.
    if (rc == nullptr)
        gtk_widget_queue_draw(w->canvas);
    else
        gtk_widget_queue_draw_area(w->canvas, rc->left, rc->top, rc->right - rc->left,
                                   rc->bottom - rc->top);
}

SIZE ClientSize(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr ? SIZE{w->width, w->height} : SIZE{};
}

void SetCursor(HWND h, const char* name) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return;
    GdkWindow* gdkw = gtk_widget_get_window(w->canvas);
    if (gdkw == nullptr)
        return;
    // A null name gives a null cursor, which puts the default cursor back on the canvas. The
    // reference from gdk_cursor_new_from_name is released right after the window has been given
    // the cursor.
    GdkCursor* cursor =
        name != nullptr ? gdk_cursor_new_from_name(gdk_window_get_display(gdkw), name) : nullptr;
    gdk_window_set_cursor(gdkw, cursor);
    if (cursor != nullptr)
        g_object_unref(cursor);
}

void SetTooltip(HWND h, const std::wstring& text) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return;
    // An empty text turns the canvas tooltip off instead of setting an empty one.
    if (text.empty())
        gtk_widget_set_has_tooltip(w->canvas, FALSE);
    else
        gtk_widget_set_tooltip_text(w->canvas, WideToUtf8(text).c_str());
}

void AddOverlayWidget(HWND h, GtkWidget* widget) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr || widget == nullptr)
        return;
    // A widget already in this overlay is left in place; one held by another container is removed
    // from it first, since a widget has only one parent.
    if (gtk_widget_get_parent(widget) == w->overlay)
        return;
    if (GtkWidget* parent = gtk_widget_get_parent(widget))
        gtk_container_remove(GTK_CONTAINER(parent), widget);
    gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), widget);
}

void RelayoutOverlay(HWND h) {
    NativeWindow* w = Lookup(h);
    if (w != nullptr)
        compat::QueueAllocate(w->overlay);
}

int ScaleFactor(HWND h) {
    NativeWindow* w = Lookup(h);
    // An unknown window falls back to the primary monitor's scale factor.
    if (w == nullptr)
        return compat::PrimaryScaleFactor();
    return gtk_widget_get_scale_factor(w->window);
}

}  // namespace native
}  // namespace DuiLib
