#pragma once

// What the paint manager needs of a window's native side, and the edge every GLib callback
// into the library passes (ui_edge.h). Main thread only.

#include <string>

#include "uilib/ui_defs.h"
#include "uilib/ui_edge.h"

typedef struct _GtkWidget GtkWidget;

namespace DuiLib {

class INativeWindowClient;

namespace native {

// Registers the client (the paint manager) that paints the window's canvas and hears its
// input; false when there is no such window. Detaching forgets the client, if it is that one.
bool AttachClient(HWND hWnd, INativeWindowClient* client);
void DetachClient(HWND hWnd, INativeWindowClient* client);
// The client registered with the window; null when none is.
INativeWindowClient* WindowClient(HWND hWnd);
// Asks for a repaint of part of the client area (null: all of it).
void QueueDraw(HWND hWnd, const RECT* rc);
// The client size in pixels.
SIZE ClientSize(HWND hWnd);
// The layout's size: a window takes it when its layout is attached, whatever size it was
// created with.
void ApplyLayoutSize(HWND hWnd, int cx, int cy);
void SetMinSize(HWND hWnd, int cx, int cy);
// Starts moving or resizing the window with the pointer of the event being handled; false
// when no pointer press is being handled (messages sent by code).
bool BeginMoveDrag(HWND hWnd);
// edge: GdkWindowEdge value.
bool BeginResizeDrag(HWND hWnd, int edge);
// A named cursor ("default", "nw-resize", ...).
void SetCursor(HWND hWnd, const char* name);
void SetTooltip(HWND hWnd, const std::wstring& text);
// Adds a native widget above the canvas; its place comes from the manager.
void AddOverlayWidget(HWND hWnd, GtkWidget* widget);
void RelayoutOverlay(HWND hWnd);
// The device scale of the screen the window is on.
int ScaleFactor(HWND hWnd);
// The drop shadow around the client area, in pixels; drawn only where the desktop
// composites (elsewhere windows have no alpha channel to draw it into).
void SetShadow(HWND hWnd, int size);
// True when the window's rounded corners are painted transparent by the canvas (alpha
// channel) rather than cut by an X shape.
bool HasAlphaCorners(HWND hWnd);

}  // namespace native
}  // namespace DuiLib
