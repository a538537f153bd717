#pragma once

// The about box: the installed version, and the company lines unless the OEM hides them.

#include "ui/plain_dialog.h"

namespace lumat::ui {

class CAboutDlg : public CPlainDialog {
  public:
    explicit CAboutDlg(bool hideCompanyInfo);

    // Builds the box over owner, centres it and runs it modally; the box deletes itself.
    static void ShowOver(HWND owner, bool hideCompanyInfo);

  protected:
    void OnWindowInit() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void OnFinalMessage(HWND hWnd) override;

  private:
    bool m_hideCompanyInfo;
};

}  // namespace lumat::ui
