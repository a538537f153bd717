#pragma once

// The record of a native window, and what the files of the window code share among
// themselves. That code is split by job (the handle table, the message queue, timers, input,
// the frame and its shape, the canvas, the Win32-style functions), and every part works on
// the same record, found by handle in one table. Only those files include this header: the
// paint manager reaches a window through ui_window_internal.h, everyone else through
// ui_window.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uilib/ui_defs.h"

typedef struct _GtkWidget GtkWidget;

namespace DuiLib {

class CWindowWnd;
class INativeWindowClient;

namespace internal {

// What a modal loop returns: the code of the Close that ended it.
struct ModalState {
    UINT result = 0;
};

// A message that waits for a window's first frame (PostAfterFirstFrame).
struct FrameMessage {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// One window: its GTK widgets, its Win32-style state and the client that paints it. It is
// made by CWindowWnd::Create and freed by DestroyWindow, on the main thread.
struct NativeWindow {
    HWND hwnd = nullptr;
    CWindowWnd* object = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    GtkWidget* canvas = nullptr;
    // The paint manager of the window, reached only through its interface.
    INativeWindowClient* client = nullptr;
    HWND owner = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::wstring className;
    std::wstring title;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool enabled = true;
    bool destroying = false;
    bool maximized = false;
    bool minimized = false;
    bool topmost = false;
    BYTE opacity = 255;
    int roundCx = 0;
    int roundCy = 0;
    int shadow = 0;
    // On a compositing desktop the window has an alpha channel and a transparent margin
    // of the shadow's size around its client area, which it paints the shadow into.
    bool alpha = false;
    int margin = 0;
    std::shared_ptr<ModalState> modal;
    // Whether the canvas has drawn a frame yet, and the messages that wait for the first.
    bool painted = false;
    std::vector<FrameMessage> afterFirstFrame;
};

// ---- The handle table (ui_handle_table.cpp) ----
//
// A handle is an id, never a pointer, so a handle outlives its window safely. The table is
// asked from any thread (IsWindow, posting); records are made, changed and freed on the main
// thread only.

uintptr_t Key(HWND h);
HWND ToHwnd(uintptr_t id);
// GLib callbacks carry the handle, never the record, so a late callback finds the window gone
// instead of touching a freed record.
HWND HwndOf(void* data);
void* DataOf(HWND h);

// A handle never given before.
HWND NewHandle();
void AddToTable(NativeWindow* w);
// From now on IsWindow is false for the window and posts to it are refused, while its
// destruction runs; Lookup still finds it until it is removed.
void MarkDestroying(NativeWindow* w);
void RemoveFromTable(HWND h);
// The window's record; null when the handle is not in the table.
NativeWindow* Lookup(HWND h);
// Every window in the table, oldest first.
std::vector<NativeWindow*> AllWindows();

// Notes the thread that runs the windows: the first to start GTK or make a window.
void NoteMainThread();
// True on that thread, and on any thread before one is known.
bool OnMainThread();

// ---- Messages (ui_message_queue.cpp) ----

// Runs the window's handler (DefWindowProcW when its object is gone) with the message.
LRESULT Deliver(NativeWindow* w, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Timers (ui_timers.cpp) ----

// Ends every timer of the window (it is being destroyed).
void KillWindowTimers(HWND h);

// ---- The canvas (ui_canvas.cpp) ----

// Connects the canvas's painting and sizing, and the placing of widgets over it, to the
// window's client.
void ConnectCanvas(NativeWindow* w);

// ---- Input (ui_input.cpp) ----

// Connects the window's pointer, wheel, key and focus events (before it is realised).
void ConnectInput(NativeWindow* w);

// ---- The frame and its shape (ui_window_shape.cpp) ----

// True when the desktop composites windows with an alpha channel: windows then paint their
// own shadow and transparent corners.
bool DesktopComposites();
// Moves and sizes the native window so that its client area lands on the stored rectangle.
void PlaceNative(NativeWindow* w, bool move, bool size);
// Applies the window's shape (rounded corners, or the input region that leaves the shadow
// margin to the windows below) to its current size and state.
void ApplyShape(NativeWindow* w);
// Connects the window manager's geometry and state events, and the shadow's painting on a
// compositing desktop.
void ConnectFrame(NativeWindow* w);

}  // namespace internal
}  // namespace DuiLib
