#pragma once

// What the paint manager needs of a window's native side, and the edge every GLib callback
// into the library passes. Main thread only.

#include <exception>
#include <string>
#include <type_traits>

#include "uilib/ui_defs.h"

typedef struct _GtkWidget GtkWidget;

namespace DuiLib {

class CPaintManagerUI;

// ---- The edge between GLib and the library ----
//
// Every callback GLib makes into the library (signal handlers, timers, the message queue's
// idle source) runs window handlers and notifications written in C++. An exception must not
// unwind through GLib's C frames: it would end the program, or worse, leave GTK half way
// through an event. It stops at the edge, is logged, and the callback answers as if nothing
// had been handled.

// Logs an exception stopped at the edge (what: its message, or null when not a
// std::exception).
void LogStoppedException(const char* what) noexcept;

// Runs work; true when it finished, false when it threw (and the exception was logged).
template <class Work>
bool RunAtEdge(Work&& work) noexcept {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        LogStoppedException(e.what());
    } catch (...) {
        LogStoppedException(nullptr);
    }
    return false;
}

// Guarded<F> is F with the edge around it, for g_signal_connect and the like:
//   g_signal_connect(widget, "draw", G_CALLBACK(Guarded<OnDraw>), data);
// When F throws, the callback returns a zero value (FALSE: the event goes on).
template <auto Function>
struct EdgeOf;
template <class Result, class... Args, Result (*Function)(Args...)>
struct EdgeOf<Function> {
    static Result Call(Args... args) noexcept {
        if constexpr (std::is_void_v<Result>) {
            RunAtEdge([&] { Function(args...); });
        } else {
            Result result{};
            RunAtEdge([&] { result = Function(args...); });
            return result;
        }
    }
};
template <auto Function>
inline constexpr auto Guarded = &EdgeOf<Function>::Call;

namespace native {

// Connects a paint manager to the window's canvas (null detaches, if it is that manager).
bool AttachManager(HWND hWnd, CPaintManagerUI* manager);
void DetachManager(HWND hWnd, CPaintManagerUI* manager);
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
