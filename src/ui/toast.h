#pragma once

// The toast: one process-wide notification centred over the main window. Texts queue and
// show one after another; each fades in (opacity steps of 4 every 10 ms up to 200), stays
// for its duration and the last one fades out. The toast follows its owner sideways and is
// hidden while the owner is hidden or minimised.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "uilib/uilib.h"

namespace lumat::ui {

inline constexpr wchar_t kToastClassName[] = L"Toast";
inline constexpr UINT_PTR kToastTimer = 10001;
inline constexpr UINT kToastTickMs = 10;
inline constexpr int kToastOpacityStep = 4;
inline constexpr int kToastOpacityMax = 200;
// Added to the duration of every entry that replaces another without a pause.
inline constexpr DWORD kToastChainedExtraMs = 50;

class CToast : public DuiLib::WindowImplBase {
  public:
    enum State { kIdle = 0, kFadingIn = 1, kShowing = 2, kFadingOut = 3 };

    // Queues a text (at the front or the back) on the toast over owner, creating the toast
    // on first use.
    static void Show(HWND owner, const std::wstring& text, bool toFront, DWORD durationMs);
    // The toast of the process, or null when none exists.
    static CToast* Instance();

    ~CToast() override;

    State GetState() const { return m_state; }
    int GetOpacity() const { return m_opacity; }
    size_t QueueLength();
    std::wstring CurrentText();

  protected:
    explicit CToast(HWND owner);
    const wchar_t* GetFrameClassName() const override { return kToastClassName; }
    DuiLib::CStdString GetLayoutFile() const override { return DuiLib::CStdString(L"Toast.xml"); }
    void OnFinalMessage(HWND hWnd) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void InitWindow() override;
    // Escape does nothing in the toast.
    LRESULT ResponseDefaultKeyEvent(WPARAM) override { return 0; }

  private:
    void Enqueue(const std::wstring& text, bool toFront, DWORD durationMs);
    void Display(const std::wstring& text);
    void Tick();
    void CenterOver(const RECT& owner, int width, int height, bool show);
    bool OwnerShowing() const;

    HWND m_owner;
    std::deque<std::pair<std::wstring, DWORD>> m_queue;
    DWORD m_now = 0;
    DWORD m_deadline = 0;
    State m_previous = kIdle;
    State m_state = kIdle;
    int m_opacity = 0;
    DuiLib::CControlUI* m_content = nullptr;
    DuiLib::CControlUI* m_layout = nullptr;
    std::mutex m_queueLock;
    RECT m_ownerRect;
};

}  // namespace lumat::ui
