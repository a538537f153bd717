#pragma once

// WindowImplBase: the base of every skinned window. On creation it builds its layout
// (GetLayoutFolder + GetLayoutFile) into its paint manager; it routes window messages to
// the On... handlers, notifications to Notify, and keys to ResponseDefaultKeyEvent.

#include "uilib/ui_builder.h"
#include "uilib/ui_controls.h"
#include "uilib/ui_manager.h"
#include "uilib/ui_window.h"

namespace DuiLib {

class WindowImplBase : public CWindowWnd,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
  public:
    WindowImplBase();
    ~WindowImplBase() override;

    virtual void InitWindow() {}
    void Notify(TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // Pre-message filter: Return and Escape go to ResponseDefaultKeyEvent.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    CControlUI* CreateControl(const wchar_t* pstrClass) override;

    CPaintManagerUI& GetPaintManager() { return m_pm; }

    // By control name; each does nothing (false, empty) when the layout lacks the control.
    bool SetDlgItemTextW(const wchar_t* name, const wchar_t* text);
    CStdString GetDlgItemTextW(const wchar_t* name);
    using CWindowWnd::ShowWindow;
    bool ShowWindow(const wchar_t* name, bool show);
    bool EnableWindow(const wchar_t* name, bool enable);
    bool SetFocus(const wchar_t* name);
    // Selects or clears an option.
    bool CheckDlgButton(const wchar_t* name, bool check);
    // Sets the fixed width in layout units.
    bool SetControlWidth(const wchar_t* name, int width);
    // The control's rectangle in client pixels (laid out first); empty when absent.
    RECT GetControlRect(const wchar_t* name);

    // The drop shadow of the layout on or off.
    void EnableShadow(bool enable);
    // Fades the window in (shown, opacity 0 to 255) or out (255 to 0, then hidden) over
    // about 200 ms.
    void FadeInOut(bool fadeIn);
    // Glass composition does not exist here (IsWndAero is always false), so nothing starts.
    void StartAeroEffect() {}

  protected:
    virtual const wchar_t* GetFrameClassName() const = 0;
    const wchar_t* GetWindowClassName() const final { return GetFrameClassName(); }
    UINT GetClassStyle() const override { return 0; }
    // The executable's folder + "skin/".
    virtual CStdString GetLayoutFolder() const;
    virtual CStdString GetLayoutFile() const = 0;
    void OnFinalMessage(HWND hWnd) override;

    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual void OnClick(TNotifyUI& msg);
    // Escape closes the window; other keys are not handled.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);

    CPaintManagerUI m_pm;

  private:
    int m_fadeStep = 0;
    bool m_fadeIn = true;
};

}  // namespace DuiLib
