#pragma once

// The modal message box behind every user-visible message: an icon by the Windows
// message-box kind, one button ("确定") or, for the yes/no kinds, two ("确定" and "取消").

#include <string>

#include "ui/plain_dialog.h"

namespace lumat::ui {

// The style the message box is created with: popup, visible, clip siblings and children,
// caption and system menu.
inline constexpr DWORD kMessageBoxStyle = 0x96C80000;

class CMessageDlg : public CPlainDialog {
  public:
    CMessageDlg(std::wstring message, std::wstring title, unsigned kind);

    // IDYES (6) after "btnYes", IDNO (7) otherwise.
    int GetResult() const { return m_result; }

  protected:
    void OnWindowInit() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;

  private:
    std::wstring m_message;
    std::wstring m_title;
    unsigned m_kind;
    int m_result = IDNO;
};

// Shows a message box over owner and returns its result: 6 or 7 (closing it any way but
// "btnYes" gives 7), or 0 when the dialog cannot be built.
int ShowMessageBox(HWND owner, const std::wstring& message, const std::wstring& title,
                   unsigned kind);

// Makes ShowMessage of the language lookups show this message box. Call on the main
// thread once GTK runs.
void InstallMessagePresenter();

}  // namespace lumat::ui
