#pragma once

// Windows and their messages. A window handle (HWND) is an opaque id in a process-wide
// table, never a pointer: a handle outlives its window safely, and IsWindow answers from the
// table. Every window lives on the main (GTK) thread.
//
// Messages:
//  - SendMessageW calls the window's handler at once; main thread only (from another thread
//    it is refused and returns 0).
//  - PostMessageW queues the message on the main loop from any thread. It is delivered only
//    if the window still exists when its turn comes.
//  - PostOwnedMessage carries a heap record in lParam. The queue owns the record: it frees
//    it after the handler returns, or when the message is dropped because the window is
//    gone, so no path leaks it. A handler that wants to keep the record past its return
//    takes it with TakeMessageRecord.

#include <functional>
#include <memory>
#include <string>

#include "uilib/ui_defs.h"

typedef struct _GtkWidget GtkWidget;

namespace DuiLib {

class CWindowWnd {
  public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // Creates the window: a top-level window owned by parent (or none). The window class
    // name becomes the X11 WM_CLASS class and the title the X11 title. WM_CREATE reaches
    // HandleMessage before Create returns; a handler answering -1 fails the creation.
    // A layout's Window size, once attached, replaces the size given here.
    HWND Create(HWND hwndParent, const wchar_t* pstrName, DWORD dwStyle, DWORD dwExStyle,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
                int cy = CW_USEDEFAULT, void* hMenu = nullptr);
    HWND Create(HWND hwndParent, const wchar_t* pstrName, DWORD dwStyle, DWORD dwExStyle,
                const RECT& rc, void* hMenu = nullptr);

    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Shows the window modally: its owner is disabled and a nested main loop runs until the
    // window is destroyed. Returns the code of the Close that ended it (0 if none did).
    UINT ShowModal();
    // Posts WM_CLOSE with the code.
    void Close(UINT nRet = IDOK);
    // Centres over the owner (or the work area when there is none), kept in the work area.
    void CenterWindow();
    // Sets the window icon from the icon resources (SetIconResource); missing: no change.
    void SetIcon(UINT nRes);
    bool IsWindow() const;
    LRESULT SendMessageW(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessageW(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    void ResizeClient(int cx = -1, int cy = -1);

    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

  protected:
    virtual const wchar_t* GetWindowClassName() const = 0;
    virtual UINT GetClassStyle() const { return 0; }
    // Called after the window is gone (after WM_NCDESTROY); the object may delete itself.
    virtual void OnFinalMessage(HWND hWnd);

    HWND m_hWnd = nullptr;

  private:
    friend struct WindowAccess;
};

// The handling Windows gives a message nobody handled: WM_CLOSE destroys the window,
// WM_SYSCOMMAND minimises, maximises, restores or closes.
LRESULT DefWindowProcW(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

bool IsWindow(HWND hWnd);
LRESULT SendMessageW(HWND hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostMessageW(HWND hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

// Posts the message once the window has drawn its first frame, or at once when it has; the
// handler runs from the main loop after that frame went out. For work that may make the
// window wait but should not keep it from being seen. Main thread only; lParam carries no
// record. False when the window does not exist.
bool PostAfterFirstFrame(HWND hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

// Posts a message carrying a heap record (passed in wParam or lParam as the poster chooses);
// freeRecord frees it once the message has been handled or dropped, unless the handler took
// it. False, with the record already freed, when the window does not exist.
bool PostMessageWithRecord(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, void* record,
                           void (*freeRecord)(void*));

// The record travels in lParam.
template <class T>
bool PostOwnedMessage(HWND hWnd, UINT uMsg, WPARAM wParam, std::unique_ptr<T> record) {
    T* raw = record.release();
    return PostMessageWithRecord(hWnd, uMsg, wParam, reinterpret_cast<LPARAM>(raw), raw,
                                 [](void* p) { delete static_cast<T*>(p); });
}

// Called by a handler of a message posted with a record: releases the record from the queue
// and hands it over. Null when param is not the record of the message being handled.
void* TakeMessageRecordRaw(uintptr_t param);
template <class T>
std::unique_ptr<T> TakeMessageRecord(LPARAM lParam) {
    return std::unique_ptr<T>(
        static_cast<T*>(TakeMessageRecordRaw(static_cast<uintptr_t>(lParam))));
}

// Detaches a record from every message that carries it, delivered or queued, so the queue
// will not free it again. For records freed by their receiver through another path.
void ForgetMessageRecord(void* record);

// Delivers an input message as the window system does: the paint manager's pre-message
// filters first (key defaults such as Escape), then the window's handler.
LRESULT DispatchInputMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

bool DestroyWindow(HWND hWnd);
// SW_HIDE, SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE, SW_SHOWNORMAL, SW_SHOWMAXIMIZED,
// SW_MINIMIZE, SW_SHOWMINIMIZED, SW_RESTORE. Returns whether the window was visible.
bool ShowWindow(HWND hWnd, int nCmdShow);
bool IsWindowVisible(HWND hWnd);
bool EnableWindow(HWND hWnd, bool enable);
bool IsWindowEnabled(HWND hWnd);
bool IsZoomed(HWND hWnd);
bool IsIconic(HWND hWnd);
bool GetWindowRect(HWND hWnd, RECT* rc);
bool GetClientRect(HWND hWnd, RECT* rc);
bool ClientToScreen(HWND hWnd, POINT* pt);
bool SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT flags);
bool MoveWindow(HWND hWnd, int x, int y, int cx, int cy, bool repaint = true);
HWND GetWindowOwner(HWND hWnd);
DWORD GetWindowStyle(HWND hWnd);
DWORD GetWindowExStyle(HWND hWnd);
bool SetWindowStyle(HWND hWnd, DWORD style);
bool IsTopMostWindow(HWND hWnd);
bool SetWindowTextW(HWND hWnd, const wchar_t* text);
std::wstring GetWindowTextW(HWND hWnd);
std::wstring GetClassNameW(HWND hWnd);
// Activates the window and raises it above the others.
bool SetForegroundWindow(HWND hWnd);
HWND SetActiveWindow(HWND hWnd);
HWND GetActiveWindow();
// The window's opacity, 0 (transparent) to 255; takes effect where the desktop composites.
bool SetWindowOpacity(HWND hWnd, BYTE opacity);
BYTE GetWindowOpacity(HWND hWnd);
// Gives the window a rounded-rectangle shape (corner ellipse cx by cy); 0 removes it.
bool SetWindowRoundRegion(HWND hWnd, int cx, int cy);

// A window of this process by class name and title (null matches any); null when none.
HWND FindWindowW(const wchar_t* className, const wchar_t* windowName);
// A handle that stands for the whole screen; GetWindowRect gives the screen's rectangle.
HWND GetDesktopWindow();
// Milliseconds of a monotonic clock, wrapping at 2^32 as the Windows tick count does.
DWORD GetTickCount();
// Makes a window a notification: never focused when shown, not in the task bar.
bool SetWindowNotificationKind(HWND hWnd);
// The work area of the primary monitor (the screen less panels and docks).
RECT GetWorkArea();
bool GetCursorPos(POINT* pt);

// Timers deliver WM_TIMER (wParam = id) to the window while it exists.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs);
bool KillTimer(HWND hWnd, UINT_PTR id);

// Ends MessageLoop and every modal loop. The exit code is not kept: the program's exit
// status is what its main function returns.
void PostQuitMessage(int exitCode);
bool IsQuitPosted();
// Clears a quit once the loop it ended has returned, so a later loop can run.
void ResetQuit();
// Opens the display and starts GTK (once); false when there is no display.
bool InitWindowSystem();
// Runs one iteration of the main loop (blocking when asked). Tests use it to wait.
bool PumpMessages(bool block);
// Whether the calling thread is the one that runs the windows (any thread is, until one
// starts the window system or makes a window).
bool IsWindowThread();

// Shows the busy cursor over every window of the process while it lives.
class CWaitCursor {
  public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// Registers the PNG bytes of an icon resource (the application icon is 128).
void SetIconResource(UINT id, const void* png, size_t size);

// Finds a top-level window of another process by its WM_CLASS class among the windows
// the window manager lists (_NET_CLIENT_LIST), maps and raises it, and asks the window
// manager to activate it. False when there is none (or no X display).
bool ActivateOtherProcessWindow(const wchar_t* className);
// Brings a window of this process forward at the request of a later start of the program,
// under X11 or Wayland alike: shows it as SW_SHOW does, restores it when it is minimised,
// hands the window system the activation token or startup id the later start was given
// (none when empty), and activates it. False when there is no such window.
bool BringWindowForward(HWND hWnd, const std::string& activationToken);

// The GTK window of a handle, for the browser engine and tests; null when there is none.
GtkWidget* GetNativeWindow(HWND hWnd);

}  // namespace DuiLib
