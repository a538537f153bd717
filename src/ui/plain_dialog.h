#pragma once

// The plain dialog pattern every dialog of the client follows: class "LUMATDialogClass",
// layout "<name>.xml" from the skin folder, controls filled at "windowinit", "btnClose"
// closing with 1, and the close message destroying the window at once. The creator makes
// the window over its owner, centres it, runs it modally and then reads the dialog's result
// fields.

#include <string>

#include "uilib/uilib.h"

namespace lumat::ui {

inline constexpr wchar_t kDialogClassName[] = L"LUMATDialogClass";
inline constexpr wchar_t kMainWindowClassName[] = L"LUMATWindowClass";

class CPlainDialog : public DuiLib::WindowImplBase {
  public:
    // layoutName without ".xml" ("dlg_about").
    explicit CPlainDialog(std::wstring layoutName);

    void Notify(DuiLib::TNotifyUI& msg) override;

    // Create over the owner (empty title), CenterWindow, ShowModal. Returns the close code,
    // or -1 when the window could not be made.
    int RunModal(HWND owner, DWORD style, DWORD exStyle);

  protected:
    // "windowinit": fills the controls from the dialog's inputs.
    virtual void OnWindowInit() {}
    const wchar_t* GetFrameClassName() const override { return kDialogClassName; }
    UINT GetClassStyle() const override { return 0x080B; }
    DuiLib::CStdString GetLayoutFolder() const override;
    DuiLib::CStdString GetLayoutFile() const override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  private:
    std::wstring m_layoutName;
};

}  // namespace lumat::ui
