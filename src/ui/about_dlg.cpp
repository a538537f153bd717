#include "ui/about_dlg.h"

#include "app/settings.h"
#include "app/system_info.h"

namespace lumat::ui {

using namespace DuiLib;

namespace {
// The style and extended style the about box is created with.
constexpr DWORD kAboutStyle = 0x100;
}  // namespace

CAboutDlg::CAboutDlg(bool hideCompanyInfo)
    : CPlainDialog(L"dlg_about"), m_hideCompanyInfo(hideCompanyInfo) {}

void CAboutDlg::ShowOver(HWND owner, bool hideCompanyInfo) {
    auto* dialog = new CAboutDlg(hideCompanyInfo);
    // The box deletes itself when its window goes. A window that could not be made (no
    // display) never existed, so the object is deleted here instead.
    if (dialog->RunModal(owner, kAboutStyle, WS_EX_WINDOWEDGE) < 0)
        delete dialog;
}

void CAboutDlg::OnWindowInit() {
    if (CControlUI* version = m_pm.FindControl(L"LabelVersion"))
        version->SetText(app::InstalledVersion().c_str());
    if (m_hideCompanyInfo) {
        for (const wchar_t* name : {L"labelSite", L"buttonSite", L"CompanyName"})
            if (CControlUI* control = m_pm.FindControl(name))
                control->SetVisible(false);
    }
}

void CAboutDlg::OnClick(TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender->GetName() == L"buttonSite") {
        app::OpenWebAddress(m_hWnd, msg.pSender->GetText());
        return;
    }
    CPlainDialog::OnClick(msg);
}

void CAboutDlg::OnFinalMessage(HWND hWnd) {
    CPlainDialog::OnFinalMessage(hWnd);
    delete this;
}

}  // namespace lumat::ui
