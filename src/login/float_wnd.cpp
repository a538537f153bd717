#include "login/float_wnd.h"

namespace lumat::login {

using namespace DuiLib;

POINT KeepInsideWorkArea(int left, int top, SIZE size, const RECT& workArea) {
    POINT pt{left, top};
    if (pt.y + size.cy > workArea.bottom)
        pt.y = size.cy > workArea.bottom - workArea.top ? workArea.top : workArea.bottom - size.cy;
    if (pt.x + size.cx > workArea.right)
        pt.x = size.cx > workArea.right - workArea.left ? workArea.left : workArea.right - size.cx;
    return pt;
}

CFloatWnd::CFloatWnd() = default;

CFloatWnd::~CFloatWnd() {
    m_pm.RemoveNotifier(this);
}

void CFloatWnd::OnFinalMessage(HWND) {
    delete this;
}

void CFloatWnd::SetAnchor(CControlUI* owner, int left, int top) {
    m_ownerWindow = owner != nullptr && owner->GetManager() != nullptr
                        ? owner->GetManager()->GetPaintWindow()
                        : nullptr;
    m_left = left;
    m_top = top;
}

void CFloatWnd::MoveToAnchor() {
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    SIZE size{rc.right - rc.left, rc.bottom - rc.top};
    if (size.cx <= 1 || size.cy <= 1)
        size = m_pm.GetInitSize();
    // The monitor is the one under the middle of where the window is asked to go.
    POINT middle{m_left + size.cx / 2, m_top + size.cy / 2};
    POINT pt = KeepInsideWorkArea(m_left, m_top, size, GetMonitorWorkAreaAt(middle));
    SetWindowPos(m_hWnd, nullptr, pt.x, pt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CFloatWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == L"itemselect") {
        Close();
    } else if (msg.sType == L"itemclick") {
        Close();
        // The owner's window may have gone while the pop-up was open: it is looked up by
        // handle, never through a kept control pointer.
        if (CPaintManagerUI* owner = GetWindowPaintManager(m_ownerWindow))
            owner->SendNotify(msg, false);
    }
}

LRESULT CFloatWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case WM_CREATE:
            BuildLayout();
            return 0;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) {
                SIZE corner = m_pm.GetRoundCorner();
                SetWindowRoundRegion(m_hWnd, corner.cx, corner.cy);
            }
            break;
        case WM_KILLFOCUS:
            // The window system reports focus leaving the top-level window only, so focus
            // moving between the pop-up's own widgets never comes here.
            PostMessageW(WM_CLOSE);
            break;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) {
                Close();
                return 0;
            }
            break;
        case WM_MOUSEWHEEL:
            return 0;
        case WM_CLOSE:
            DestroyWindow(m_hWnd);
            return 0;
        default:
            break;
    }
    LRESULT result = 0;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace lumat::login
