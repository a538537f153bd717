#pragma once

// A light-weight pop-up that hangs from a control of another window: it has its own paint
// manager, no frame and no task-bar entry, stays above its owner, and goes away by itself as
// soon as the user turns elsewhere (focus lost) or presses Escape. The object deletes itself
// when its window is gone, so whoever opens one lets go of it at once.

#include "uilib/uilib.h"

namespace lumat::login {

// Where a pop-up of the given size goes when asked for at (left, top): moved up or left just
// enough to end at the work area's bottom or right edge, and to the work area's top or left
// edge when it is taller or wider than the work area.
POINT KeepInsideWorkArea(int left, int top, SIZE size, const RECT& workArea);

class CFloatWnd : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
  public:
    CFloatWnd();
    ~CFloatWnd() override;

    DuiLib::CPaintManagerUI& PaintManager() { return m_pm; }

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // "itemselect" closes the pop-up; "itemclick" closes it and hands the notification on
    // to the owner control's window; "windowinit" needs nothing.
    void Notify(DuiLib::TNotifyUI& msg) override;

  protected:
    const wchar_t* GetWindowClassName() const override { return L"MenuWnd"; }
    void OnFinalMessage(HWND hWnd) override;

    // Run on WM_CREATE: builds the pop-up's content. Nothing by default.
    virtual void BuildLayout() {}

    // Remembers the control the pop-up hangs from (and its window, which may go before the
    // pop-up does) and the requested screen position.
    void SetAnchor(DuiLib::CControlUI* owner, int left, int top);
    // Moves the window to the requested position, kept inside the work area of the
    // monitor it is on.
    void MoveToAnchor();

    DuiLib::CPaintManagerUI m_pm;
    HWND m_ownerWindow = nullptr;
    int m_left = 0;
    int m_top = 0;
};

}  // namespace lumat::login
