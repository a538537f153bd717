#pragma once

// Every GTK and GDK call whose form depends on the GTK 3 minor version, or that GTK has
// deprecated, lives behind these functions, so a change of GTK touches this file only.

#include <gtk/gtk.h>

namespace DuiLib::compat {

// Sets the X11 WM_CLASS (instance and class) of a window before it is realised.
void SetWindowClass(GtkWindow* window, const char* instance, const char* windowClass);
// The work area of the primary monitor (the monitor at 0,0 when none is primary).
GdkRectangle PrimaryWorkArea();
// The scale factor of the primary monitor (2 on a doubled display).
int PrimaryScaleFactor();
// Re-runs the allocation of a container without asking for a new size.
void QueueAllocate(GtkWidget* widget);
// Pointer position on the screen; false without a pointer.
bool PointerPosition(int* x, int* y);
// Grabs pointer and keyboard for a pop-up window (menus). Events over the windows of this
// process go to the window they happen in, as without a grab (so the pop-up's own widgets
// see motion and clicks); events anywhere else on the screen go to the pop-up. False when
// the grab failed.
bool GrabInput(GdkWindow* window);
void UngrabInput();

}  // namespace DuiLib::compat
