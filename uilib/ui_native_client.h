#pragma once

// What a window's native side asks of the object that paints and runs its client area: the
// paint manager, which implements this interface and registers itself with its window
// (native::AttachClient). The native window code knows the paint manager only through this
// header, so the dependency runs one way: the paint manager calls down into the window, and
// the window reaches back up only through these few calls. Main thread only.

#include "uilib/ui_defs.h"

typedef struct _cairo cairo_t;
typedef struct _GtkWidget GtkWidget;

namespace DuiLib {

class INativeWindowClient {
  public:
    virtual ~INativeWindowClient() = default;

    // Paints the part clip of the client area (client pixels) into the canvas.
    virtual void Paint(cairo_t* cr, const RECT& clip) = 0;
    // The canvas has been given a size (client pixels); the client lays itself out again.
    virtual void OnCanvasResized(int width, int height) = 0;
    // Where a native widget laid over the canvas goes, in client pixels; false when the
    // widget is not one of the client's.
    virtual bool GetNativeRect(GtkWidget* widget, RECT* rc) const = 0;
    // True when the widget is a browser view's native widget or lies inside one: such a
    // view's page hears its keys before the window's filters.
    virtual bool IsBrowserWidget(GtkWidget* widget) const = 0;
    // The window's keyboard focus moved to a widget other than the canvas (null: to no
    // widget). The client's own focus follows it, so that key messages go to the control
    // that owns the widget the user typed into and never to a control clicked before.
    virtual void OnNativeFocusMoved(GtkWidget* widget) = 0;
    // Runs an input message through the pre-message filters first, as the window system
    // does; true (with the answer in lRes) when a filter handled it. A filter may destroy
    // the window, and with it the client.
    virtual bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) = 0;
    // True once when the last key message was handled by a filter (so the key stops here).
    virtual bool TakeKeyHandled() = 0;
    // The window is being shown; the first time, the client announces that it is ready.
    virtual void SendWindowInitOnce() = 0;
};

}  // namespace DuiLib
