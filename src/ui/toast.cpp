/*
 * Shows short notices one at a time in a single topmost window, created on first use and centred
 * over an owner window. Show creates the instance and passes each text to Enqueue. Enqueue queues
 * texts under m_queueLock and starts the timer when the toast is idle or fading out. Each timer
 * tick runs Tick, a state machine that fades the window in, holds each text until its deadline,
 * pops the next one, and fades out once the queue is empty. Display sizes the window to the
 * measured text.
 */
#include "ui/toast.h"

#include <algorithm>

namespace lumat::ui {

using namespace DuiLib;

namespace {
CToast* g_toast = nullptr;

// Text is measured as the edit control draws it: wrapped at words, no prefix characters.
constexpr UINT kMeasureFormat = DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL;
constexpr int kMeasureWidth = 600;
// Room added to the measured width at 96 DPI.
constexpr int kWidthAllowance96 = 45;
}  // namespace

CToast* CToast::Instance() {
    return g_toast;
}

void CToast::Show(HWND owner, const std::wstring& text, bool toFront, DWORD durationMs) {
    CToast* toast = g_toast;
    // g_toast is set before Create, so an OnFinalMessage during a failed Create can find and clear
    // it.
    if (toast == nullptr) {
        toast = new CToast(owner);
        g_toast = toast;
        if (toast->Create(owner, L"Toast", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0) == nullptr) {
            // A window that was made and went again has deleted the toast already.
            if (g_toast == toast) {
                g_toast = nullptr;
                delete toast;
            }
            return;
        }
    }
    toast->Enqueue(text, toFront, durationMs);
}

CToast::CToast(HWND owner) : m_owner(owner) {}

CToast::~CToast() {
    {
        std::lock_guard lock(m_queueLock);
        m_queue.clear();
    }
    if (DuiLib::IsWindow(m_hWnd))
        DuiLib::KillTimer(m_hWnd, kToastTimer);
    if (g_toast == this)
        g_toast = nullptr;
}

// Once its window exists the toast owns itself. The final message clears the global and deletes
// the object, so no pointer to it may be kept past that.
void CToast::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    if (g_toast == this)
        g_toast = nullptr;
    delete this;
}

void CToast::InitWindow() {
    m_content = m_pm.FindControl(L"toastContent");
    m_layout = m_pm.FindControl(L"toastLayout");
    SetWindowNotificationKind(m_hWnd);
}

size_t CToast::QueueLength() {
    std::lock_guard lock(m_queueLock);
    return m_queue.size();
}

std::wstring CToast::CurrentText() {
    return m_content != nullptr ? m_content->GetText() : L"";
}

bool CToast::OwnerShowing() const {
    if (m_owner == nullptr)
        return true;
    // A hidden or minimised owner counts as not showing. With no owner, the toast always counts as
    // showing.
    return IsWindowVisible(m_owner) && !IsIconic(m_owner);
}

void CToast::Enqueue(const std::wstring& text, bool toFront, DWORD durationMs) {
    bool added = false;
    {
        std::lock_guard lock(m_queueLock);
        // A text equal to its neighbour in the queue, or to the one on screen when nothing
        // waits, is not shown twice.
        std::wstring reference;
        // Example: with the queue ["A","B"], Enqueue("B", false) compares with the back entry "B"
        // and is dropped. Enqueue("B", true) compares with the front entry "A" and is added first.
        if (!m_queue.empty())
            reference = toFront ? m_queue.front().first : m_queue.back().first;
        else if (m_content != nullptr)
            reference = m_content->GetText();
        if (reference != text) {
            if (toFront)
                m_queue.emplace_front(text, durationMs);
            else
                m_queue.emplace_back(text, durationMs);
            added = true;
        }
    }
    // While the toast is fading in or showing, a new text only waits in the queue. Tick's kShowing
    // branch picks it up at the deadline.
    if (!added || (m_state != kIdle && m_state != kFadingOut))
        return;
    DuiLib::SetTimer(m_hWnd, kToastTimer, kToastTickMs);
    // m_previous keeps the interrupted state. The front text is displayed but stays queued, and
    // Tick's kShowing branch later pops it and sets its deadline. A fade-out cut short here fades
    // back in from its current opacity, because m_opacity is not reset.
    m_previous = m_state;
    m_state = kFadingIn;
    std::wstring first;
    {
        std::lock_guard lock(m_queueLock);
        if (!m_queue.empty())
            first = m_queue.front().first;
    }
    Display(first);
}

void CToast::CenterOver(const RECT& owner, int width, int height, bool show) {
    int x = owner.left + ((owner.right - owner.left) - width) / 2;
    int y = owner.top + ((owner.bottom - owner.top) - height) / 2;
    UINT flags = SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : 0);
    SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, width, height, flags);
}

void CToast::Display(const std::wstring& text) {
    if (m_content == nullptr)
        return;
    m_content->SetText(text.c_str());
    int font = -1;
    if (auto* label = static_cast<CLabelUI*>(m_content->GetInterface(L"Label")))
        font = label->GetFont();
    SIZE measured = m_pm.MeasureText(text, font, kMeasureWidth, kMeasureFormat);
    // Example: a text measured at 300 pixels wide gives a width of 345 at 96 DPI. At any other DPI
    // the width stays 300.
    int width = measured.cx + (m_pm.GetDPI() == 96 ? kWidthAllowance96 : 0);
    int height = measured.cy;
    // The control's sizes are in layout units and the measure is in pixels.
    CDPI* dpi = m_pm.GetDPIObj();
    m_content->SetFixedWidth(dpi->ScaleBack(width));
    m_content->SetFixedHeight(dpi->ScaleBack(height));
    m_content->SetMinWidth(dpi->ScaleBack(width));
    m_content->SetMinHeight(dpi->ScaleBack(height));
    if (m_owner == nullptr || !GetWindowRect(m_owner, &m_ownerRect))
        m_ownerRect = GetWorkArea();
    RECT pad = dpi->Scale(m_content->GetPadding());
    // Example: an owner from left 100 to right 900 and a 345-pixel toast with no padding gives x =
    // 100 + (800 − 345) / 2 = 327. The window is only shown while the owner is showing.
    CenterOver(m_ownerRect, width + pad.left + pad.right, height + pad.top + pad.bottom,
               OwnerShowing());
    if (OwnerShowing())
        CenterWindow();
}

void CToast::Tick() {
    m_now = GetTickCount();
    RECT owner;
    // The toast follows its owner. When the owner's left edge has moved, the toast is recentred
    // over the new rectangle and keeps its own size.
    if (m_owner != nullptr && GetWindowRect(m_owner, &owner) && owner.left != m_ownerRect.left) {
        m_ownerRect = owner;
        RECT me;
        GetWindowRect(m_hWnd, &me);
        int width = me.right - me.left, height = me.bottom - me.top;
        MoveWindow(m_hWnd, owner.left + ((owner.right - owner.left) - width) / 2,
                   owner.top + ((owner.bottom - owner.top) - height) / 2, width, height, true);
    }
    // Shown only while the owner is: a hidden or minimised main window hides its toast.
    if (m_state != kIdle) {
        bool showing = OwnerShowing();
        if (showing && !IsWindowVisible(m_hWnd))
            DuiLib::ShowWindow(m_hWnd, SW_SHOWNA);
        else if (!showing && IsWindowVisible(m_hWnd))
            DuiLib::ShowWindow(m_hWnd, SW_HIDE);
    }
    switch (m_state) {
        case kFadingIn:
            // Opacity is applied before it is stepped. m_opacity can pass 0 or 255, so it is
            // clamped before the byte cast.
            SetWindowOpacity(m_hWnd, static_cast<BYTE>(std::clamp(m_opacity, 0, 255)));
            m_opacity += kToastOpacityStep;
            if (m_opacity >= kToastOpacityMax)
                m_state = kShowing;
            break;
        case kShowing:
            // Each popped entry's duration counts from this tick. If the previous text was also
            // shown from this branch (m_previous is kShowing), the entry gets kToastChainedExtraMs
            // more and fades in again from 0.
            if (m_deadline < m_now) {
                std::pair<std::wstring, DWORD> entry;
                bool next = false;
                {
                    std::lock_guard lock(m_queueLock);
                    if (!m_queue.empty()) {
                        entry = m_queue.front();
                        m_queue.pop_front();
                        next = true;
                    }
                }
                if (next) {
                    Display(entry.first);
                    m_deadline = m_now + entry.second;
                    if (m_previous == kShowing) {
                        m_deadline += kToastChainedExtraMs;
                        m_state = kFadingIn;
                        m_opacity = 0;
                    }
                    m_previous = kShowing;
                } else {
                    m_state = kFadingOut;
                }
            }
            break;
        case kFadingOut:
            SetWindowOpacity(m_hWnd, static_cast<BYTE>(std::clamp(m_opacity, 0, 255)));
            m_opacity -= kToastOpacityStep;
            // At zero opacity the timer stops and the emptied window hides, so the next Enqueue
            // starts again from kIdle.
            if (m_opacity <= 0) {
                m_state = kIdle;
                DuiLib::KillTimer(m_hWnd, kToastTimer);
                if (m_content != nullptr)
                    m_content->SetText(L"");
                DuiLib::ShowWindow(m_hWnd, SW_HIDE);
            }
            break;
        case kIdle:
            break;
    }
}

LRESULT CToast::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
    // Only the toast's own timer is handled here. Other messages pass on with bHandled set to
    // false.
    if (uMsg == WM_TIMER && wParam == kToastTimer) {
        Tick();
        bHandled = true;
        return 0;
    }
    bHandled = false;
    return 0;
}

}  // namespace lumat::ui
