#include "uilib/gtk_compat.h"

namespace DuiLib::compat {

void SetWindowClass(GtkWindow* window, const char* instance, const char* windowClass) {
    // gtk_window_set_wmclass is deprecated because toolkits should not set per-window
    // classes; the client relies on exactly that to find its running instance.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(window, instance, windowClass);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

namespace {
GdkMonitor* PrimaryMonitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return nullptr;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    return monitor;
}
}  // namespace

GdkRectangle PrimaryWorkArea() {
    GdkRectangle area{0, 0, 1024, 768};
    if (GdkMonitor* monitor = PrimaryMonitor())
        gdk_monitor_get_workarea(monitor, &area);
    return area;
}

int PrimaryScaleFactor() {
    GdkMonitor* monitor = PrimaryMonitor();
    return monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
}

void QueueAllocate(GtkWidget* widget) {
    gtk_widget_queue_allocate(widget);
}

bool PointerPosition(int* x, int* y) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return false;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return false;
    gdk_device_get_position(pointer, nullptr, x, y);
    return true;
}

bool GrabInput(GdkWindow* window) {
    GdkDisplay* display = gdk_window_get_display(window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (seat == nullptr)
        return false;
    // owner_events TRUE: with FALSE every pointer event would be reported to the pop-up's
    // top-level window itself, and the widgets inside it would never hear the pointer.
    return gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr,
                         nullptr) == GDK_GRAB_SUCCESS;
}

void UngrabInput() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return;
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        gdk_seat_ungrab(seat);
}

}  // namespace DuiLib::compat
