// The frame of a window: where it stands and how it is cut. The window manager's geometry and
// state become WM_SIZE and WM_MOVE; on a compositing desktop the window carries a transparent
// margin that its drop shadow is painted into, published as frame extents so the window
// manager places and snaps the client area, not the shadow; elsewhere rounded corners are
// cut with an X shape.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "uilib/ui_edge.h"
#include "uilib/ui_native_window.h"
#include "uilib/ui_window.h"
#include "uilib/ui_window_internal.h"

namespace DuiLib {

using internal::ApplyShape;
using internal::Deliver;
using internal::HwndOf;
using internal::Lookup;
using internal::NativeWindow;
using internal::PlaceNative;

namespace {

void UpdateMargin(NativeWindow* w);

// The margin the window has now: the shadow's size, unless maximised or without alpha.
int WantedMargin(const NativeWindow* w) {
    return w->alpha && !w->maximized ? w->shadow : 0;
}

// Tells compositing window managers where the window's frame really is, so that the shadow
// counts as outside it when they place, snap and maximise it.
void PublishFrameExtents(NativeWindow* w) {
    GdkWindow* gdkw = gtk_widget_get_window(w->window);
    if (gdkw == nullptr || !GDK_IS_X11_WINDOW(gdkw))
        return;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdkw));
    Atom extents = XInternAtom(dpy, "_GTK_FRAME_EXTENTS", False);
    if (w->margin == 0) {
        XDeleteProperty(dpy, GDK_WINDOW_XID(gdkw), extents);
        return;
    }
    long value[4] = {w->margin, w->margin, w->margin, w->margin};
    XChangeProperty(dpy, GDK_WINDOW_XID(gdkw), extents, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(value), 4);
}

void UpdateMargin(NativeWindow* w) {
    int margin = WantedMargin(w);
    if (margin == w->margin)
        return;
    int delta = margin - w->margin;
    w->margin = margin;
    gtk_widget_set_margin_start(w->overlay, margin);
    gtk_widget_set_margin_end(w->overlay, margin);
    gtk_widget_set_margin_top(w->overlay, margin);
    gtk_widget_set_margin_bottom(w->overlay, margin);
    if (gtk_widget_get_mapped(w->window)) {
        // Maximising or restoring: the window manager has given (or is giving) the outer
        // size, and the client area is what the margin leaves of it, whichever of the state
        // change and the new geometry arrives first.
        w->x += delta;
        w->y += delta;
        w->width = std::max(1, w->width - 2 * delta);
        w->height = std::max(1, w->height - 2 * delta);
    } else {
        PlaceNative(w, true, true);
    }
    PublishFrameExtents(w);
    ApplyShape(w);
    gtk_widget_queue_draw(w->window);
}

// Paints the window's own surface on a compositing desktop: transparent, with the shadow in
// the margin around the client area. The canvas paints the client area above it.
gboolean OnWindowDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    NativeWindow* w = Lookup(HwndOf(data));
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (w == nullptr || w->margin <= 0)
        return FALSE;
    const int m = w->margin;
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    const double radius = std::max(w->roundCx, w->roundCy) / 2.0;
    // Rings from the outside in, each a little darker: a soft edge without a blur pass.
    for (int i = 0; i < m; ++i) {
        double inset = i;
        double r = radius + (m - i);
        double x = inset, y = inset, rw = width - 2 * inset, rh = height - 2 * inset;
        double t = static_cast<double>(i + 1) / m;
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + rw - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + rw - r, y + rh - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + rh - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.045 * t * t);
        cairo_fill(cr);
    }
    return FALSE;
}

gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* ev, gpointer data) {
    HWND h = HwndOf(data);
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return FALSE;
    int x = w->x, y = w->y;
    if (GdkWindow* gw = gtk_widget_get_window(widget)) {
        gdk_window_get_origin(gw, &x, &y);
        x += w->margin;
        y += w->margin;
    }
    const int width = std::max(1, ev->width - 2 * w->margin);
    const int height = std::max(1, ev->height - 2 * w->margin);
    bool moved = x != w->x || y != w->y;
    bool resized = width != w->width || height != w->height;
    w->x = x;
    w->y = y;
    w->width = width;
    w->height = height;
    if (resized) {
        ApplyShape(w);
        WPARAM kind = w->minimized ? SIZE_MINIMIZED : w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        Deliver(w, WM_SIZE, kind, MAKELPARAM(width, height));
    }
    if (moved && (w = Lookup(h)) != nullptr)
        Deliver(w, WM_MOVE, 0, MAKELPARAM(x, y));
    return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    NativeWindow* w = Lookup(HwndOf(data));
    if (w == nullptr)
        return FALSE;
    bool maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    bool minimized = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    bool changed = maximized != w->maximized || minimized != w->minimized;
    w->maximized = maximized;
    w->minimized = minimized;
    if (changed) {
        UpdateMargin(w);
        ApplyShape(w);
        WPARAM kind = minimized ? SIZE_MINIMIZED : maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        Deliver(w, WM_SIZE, kind, MAKELPARAM(w->width, w->height));
    }
    return FALSE;
}

// A rounded-rectangle region, built row by row, for the X shape of a window.
cairo_region_t* RoundRegion(int width, int height, int cx, int cy) {
    cairo_region_t* region = cairo_region_create();
    double rx = cx / 2.0, ry = cy / 2.0;
    for (int row = 0; row < height; ++row) {
        double dy = 0;
        if (row < ry)
            dy = ry - row - 0.5;
        else if (row >= height - ry)
            dy = row + 0.5 - (height - ry);
        int inset = 0;
        if (dy > 0 && ry > 0) {
            double t = std::min(1.0, dy / ry);
            inset = static_cast<int>(std::lround(rx - rx * std::sqrt(1 - t * t)));
        }
        cairo_rectangle_int_t line{inset, row, std::max(0, width - 2 * inset), 1};
        cairo_region_union_rectangle(region, &line);
    }
    return region;
}

void OnRealize(GtkWidget*, gpointer data) {
    if (NativeWindow* w = Lookup(HwndOf(data))) {
        PublishFrameExtents(w);
        ApplyShape(w);
    }
}

}  // namespace

namespace internal {

bool DesktopComposites() {
    GdkScreen* screen = gdk_screen_get_default();
    return screen != nullptr && gdk_screen_is_composited(screen) &&
           gdk_screen_get_rgba_visual(screen) != nullptr;
}

void PlaceNative(NativeWindow* w, bool move, bool size) {
    GtkWindow* gw = GTK_WINDOW(w->window);
    if (size) {
        gtk_window_set_default_size(gw, w->width + 2 * w->margin, w->height + 2 * w->margin);
        gtk_window_resize(gw, w->width + 2 * w->margin, w->height + 2 * w->margin);
    }
    if (move)
        gtk_window_move(gw, w->x - w->margin, w->y - w->margin);
}

void ApplyShape(NativeWindow* w) {
    if (w->window == nullptr || !gtk_widget_get_realized(w->window))
        return;
    if (w->alpha) {
        // Corners are drawn transparent; the shadow margin lets the pointer through.
        gtk_widget_shape_combine_region(w->window, nullptr);
        if (w->margin > 0) {
            cairo_rectangle_int_t client{w->margin, w->margin, w->width, w->height};
            cairo_region_t* region = cairo_region_create_rectangle(&client);
            gtk_widget_input_shape_combine_region(w->window, region);
            cairo_region_destroy(region);
        } else {
            gtk_widget_input_shape_combine_region(w->window, nullptr);
        }
        return;
    }
    if (w->roundCx <= 0 || w->roundCy <= 0 || w->maximized || w->width <= 0 || w->height <= 0) {
        gtk_widget_shape_combine_region(w->window, nullptr);
        return;
    }
    cairo_region_t* region = RoundRegion(w->width, w->height, w->roundCx, w->roundCy);
    gtk_widget_shape_combine_region(w->window, region);
    cairo_region_destroy(region);
}

void ConnectFrame(NativeWindow* w) {
    gpointer data = DataOf(w->hwnd);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(Guarded<OnConfigure>), data);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(Guarded<OnWindowState>), data);
    g_signal_connect(w->window, "realize", G_CALLBACK(Guarded<OnRealize>), data);
    if (w->alpha)
        g_signal_connect(w->window, "draw", G_CALLBACK(Guarded<OnWindowDraw>), data);
}

}  // namespace internal

bool SetWindowRoundRegion(HWND h, int cx, int cy) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return false;
    w->roundCx = std::max(0, cx);
    w->roundCy = std::max(0, cy);
    ApplyShape(w);
    return true;
}

namespace native {

void ApplyLayoutSize(HWND h, int cx, int cy) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr || cx <= 0 || cy <= 0)
        return;
    SetWindowPos(h, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetMinSize(HWND h, int cx, int cy) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return;
    GdkGeometry geometry{};
    geometry.min_width = std::max(1, cx);
    geometry.min_height = std::max(1, cy);
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void SetShadow(HWND h, int size) {
    NativeWindow* w = Lookup(h);
    if (w == nullptr)
        return;
    w->shadow = std::max(0, size);
    UpdateMargin(w);
}

bool HasAlphaCorners(HWND h) {
    NativeWindow* w = Lookup(h);
    return w != nullptr && w->alpha && !w->maximized;
}

}  // namespace native
}  // namespace DuiLib
