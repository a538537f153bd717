/*
 * Gives windows built from a layout file a base class. On WM_CREATE it strips the caption, binds
 * the paint manager to the handle, builds the controls and registers itself as pre-message filter
 * and notifier; OnFinalMessage undoes both registrations. HandleMessage tries, in order, the fade
 * timer, the per-message On* hooks, HandleCustomMessage, the paint manager, and then CWindowWnd's
 * own handling; a hook that sets bHandled false passes the message on. The named-control helpers
 * find controls through the paint manager and return false for an unknown name.
 */
#include "uilib/ui_window_impl.h"

#include <algorithm>

namespace DuiLib {

namespace {
// The window timer of FadeInOut, apart from the paint manager's control timers (0x1000 up).
constexpr UINT_PTR kFadeTimer = 0x0F0F;
// Ten steps of 20 ms make a fade last about 200 ms.
constexpr int kFadeSteps = 10;
constexpr UINT kFadeStepMs = 20;
}  // namespace

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() = default;

CStdString WindowImplBase::GetLayoutFolder() const {
    return CStdString(CPaintManagerUI::GetInstancePath() + L"skin/");
}

CControlUI* WindowImplBase::CreateControl(const wchar_t*) {
    return nullptr;
}

// Drops the registrations made in OnCreate, so the paint manager stops calling into this object
// once the window is gone.
void WindowImplBase::OnFinalMessage(HWND) {
    m_pm.RemovePreMessageFilter(this);
    m_pm.RemoveNotifier(this);
}

void WindowImplBase::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click")
        OnClick(msg);
}

// A null sender gives an empty name, which matches no button. Minimise, maximise and restore use
// SendMessageW, so OnSysCommand hands them to DefWindowProcW at once.
void WindowImplBase::OnClick(TNotifyUI& msg) {
    const CStdString name = msg.pSender != nullptr ? msg.pSender->GetName() : CStdString();
    if (name == L"closebtn")
        Close();
    else if (name == L"minbtn")
        SendMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (name == L"maxbtn")
        SendMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    else if (name == L"restorebtn")
        SendMessageW(WM_SYSCOMMAND, SC_RESTORE, 0);
}

// Only Escape is answered: it posts WM_CLOSE with IDOK and returns 1. Return and every other key
// give 0 and are not consumed.
LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam) {
    if (wParam == VK_ESCAPE) {
        Close();
        return 1;
    }
    return 0;
}

// Runs as a pre-message filter. Only a Return or Escape key-down reaches ResponseDefaultKeyEvent,
// and bHandled follows its nonzero result, so an unanswered Return goes on to the window's
// handler.
LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        LRESULT result = ResponseDefaultKeyEvent(wParam);
        bHandled = result != 0;
        return result;
    }
    return 0;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = true;
    DWORD style = GetWindowStyle(m_hWnd);
    // With the caption removed, the window shows no title bar of its own.
    SetWindowStyle(m_hWnd, (style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    m_pm.Init(m_hWnd);
    m_pm.AddPreMessageFilter(this);
    CPaintManagerUI::SetResourcePath(GetLayoutFolder().c_str());
    CDialogBuilder builder;
    CControlUI* root = builder.Create(GetLayoutFile().c_str(), nullptr, this, &m_pm);
    // A layout that fails to build leaves the window without controls; it still opens.
    m_pm.AttachDialog(root);
    // The notifier is added after the controls are attached, and InitWindow runs last, so a
    // subclass finds the built controls there.
    m_pm.AddNotifier(this);
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    // Unhandled, WM_CLOSE falls through to DefWindowProcW, which destroys the window.
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // Forwards straight to DefWindowProcW, so the paint manager never sees WM_SYSCOMMAND.
    bHandled = true;
    return DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // At step 3, opacity is 255*3/10 = 76: a fade-in sets 76 and a fade-out sets 179. The min
    // keeps extra ticks at full strength. At step 10 the timer stops and a fade-out hides the
    // window. This timer never reaches the other handlers.
    if (uMsg == WM_TIMER && wParam == kFadeTimer) {
        ++m_fadeStep;
        int opacity = 255 * std::min(m_fadeStep, kFadeSteps) / kFadeSteps;
        SetWindowOpacity(m_hWnd, static_cast<BYTE>(m_fadeIn ? opacity : 255 - opacity));
        if (m_fadeStep >= kFadeSteps) {
            DuiLib::KillTimer(m_hWnd, kFadeTimer);
            if (!m_fadeIn)
                DuiLib::ShowWindow(m_hWnd, SW_HIDE);
        }
        return 0;
    }
    LRESULT result = 0;
    bool handled = true;
    switch (uMsg) {
        case WM_CREATE:
            result = OnCreate(uMsg, wParam, lParam, handled);
            break;
        case WM_CLOSE:
            result = OnClose(uMsg, wParam, lParam, handled);
            break;
        case WM_DESTROY:
            result = OnDestroy(uMsg, wParam, lParam, handled);
            break;
        case WM_SIZE:
            result = OnSize(uMsg, wParam, lParam, handled);
            break;
        case WM_SYSCOMMAND:
            result = OnSysCommand(uMsg, wParam, lParam, handled);
            break;
        case WM_KEYDOWN:
            result = OnKeyDown(uMsg, wParam, lParam, handled);
            break;
        case WM_KILLFOCUS:
            result = OnKillFocus(uMsg, wParam, lParam, handled);
            break;
        case WM_SETFOCUS:
            result = OnSetFocus(uMsg, wParam, lParam, handled);
            break;
        default:
            handled = false;
            break;
    }
    if (handled)
        return result;
    result = HandleCustomMessage(uMsg, wParam, lParam, handled);
    if (handled)
        return result;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

bool WindowImplBase::SetDlgItemTextW(const wchar_t* name, const wchar_t* text) {
    CControlUI* control = m_pm.FindControl(name);
    if (control == nullptr)
        return false;
    control->SetText(text);
    return true;
}

CStdString WindowImplBase::GetDlgItemTextW(const wchar_t* name) {
    CControlUI* control = m_pm.FindControl(name);
    return control != nullptr ? control->GetText() : CStdString();
}

bool WindowImplBase::ShowWindow(const wchar_t* name, bool show) {
    CControlUI* control = m_pm.FindControl(name);
    if (control == nullptr)
        return false;
    control->SetVisible(show);
    return true;
}

bool WindowImplBase::EnableWindow(const wchar_t* name, bool enable) {
    CControlUI* control = m_pm.FindControl(name);
    if (control == nullptr)
        return false;
    control->SetEnabled(enable);
    return true;
}

bool WindowImplBase::SetFocus(const wchar_t* name) {
    CControlUI* control = m_pm.FindControl(name);
    if (control == nullptr)
        return false;
    control->SetFocus();
    return true;
}

// Only a control that exposes the "Option" interface can be checked; any other control gives
// false.
bool WindowImplBase::CheckDlgButton(const wchar_t* name, bool check) {
    CControlUI* control = m_pm.FindControl(name);
    auto* option =
        control != nullptr ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr;
    if (option == nullptr)
        return false;
    option->Selected(check);
    return true;
}

bool WindowImplBase::SetControlWidth(const wchar_t* name, int width) {
    CControlUI* control = m_pm.FindControl(name);
    if (control == nullptr)
        return false;
    control->SetFixedWidth(width);
    return true;
}

RECT WindowImplBase::GetControlRect(const wchar_t* name) {
    CControlUI* control = m_pm.FindControl(name);
    if (control == nullptr)
        return RECT{};
    // Pending layout is applied before reading the position, so the rectangle is current. An
    // unknown name gives an all-zero RECT.
    m_pm.UpdateLayout();
    return control->GetPos();
}

void WindowImplBase::EnableShadow(bool enable) {
    m_pm.SetShowShadow(enable);
}

void WindowImplBase::FadeInOut(bool fadeIn) {
    m_fadeIn = fadeIn;
    m_fadeStep = 0;
    // The starting opacity is set before SW_SHOWNA, which shows the window without activating it,
    // so a fade-in starts from transparent. Each call resets the step count to 0.
    SetWindowOpacity(m_hWnd, fadeIn ? 0 : 255);
    if (fadeIn)
        DuiLib::ShowWindow(m_hWnd, SW_SHOWNA);
    DuiLib::SetTimer(m_hWnd, kFadeTimer, kFadeStepMs);
}

}  // namespace DuiLib
