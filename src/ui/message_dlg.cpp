/*
 * Builds the modal message box. The constructor keeps the text, title and Windows message-box
 * kind. OnWindowInit fills the layout's controls from them. OnClick records IDYES or IDNO and
 * closes. ShowMessageBox creates, centres, runs and deletes one dialog per call and returns its
 * result. InstallMessagePresenter sends the language module's messages to ShowMessageBox.
 */
#include "ui/message_dlg.h"

#include "app/language.h"

namespace lumat::ui {

using namespace DuiLib;

CMessageDlg::CMessageDlg(std::wstring message, std::wstring title, unsigned kind)
    : CPlainDialog(L"dlg_message"),
      m_message(std::move(message)),
      m_title(std::move(title)),
      m_kind(kind) {}

void CMessageDlg::OnWindowInit() {
    if (CControlUI* caption = m_pm.FindControl(L"caption"))
        caption->SetText(m_title.c_str());
    if (CControlUI* context = m_pm.FindControl(L"context")) {
        context->SetText(m_message.c_str());
        // The message is shown as literal text, so markup-like characters in it are not parsed as
        // HTML.
        if (auto* label = static_cast<CLabelUI*>(context->GetInterface(L"Label")))
            label->SetShowHtml(false);
    }
    // The logo is chosen by the first matching bit, checked in the order information, error,
    // question. A kind with none of these bits keeps infoLogo.
    const wchar_t* icon = L"infoLogo";
    if (m_kind & MB_ICONINFORMATION)
        icon = L"infoLogo";
    else if (m_kind & MB_ICONERROR)
        icon = L"errorLogo";
    else if (m_kind & MB_ICONQUESTION)
        icon = L"warnLogo";
    if (CControlUI* logo = m_pm.FindControl(icon))
        logo->SetVisible(true);
    CControlUI* yes = m_pm.FindControl(L"btnYes");
    CControlUI* no = m_pm.FindControl(L"btnClose");
    // Without the MB_YESNO bit only one button stays. btnYes is hidden and its caption moves to
    // btnClose, and clicking btnClose still gives IDNO.
    if (yes != nullptr && no != nullptr && (m_kind & MB_YESNO) == 0) {
        yes->SetVisible(false);
        no->SetText(yes->GetText().c_str());
    }
}

void CMessageDlg::OnClick(TNotifyUI& msg) {
    const CStdString name = msg.pSender != nullptr ? msg.pSender->GetName() : CStdString();
    if (name == L"btnClose") {
        m_result = IDNO;
        Close(1);
    } else if (name == L"btnYes") {
        m_result = IDYES;
        Close(1);
    }
}

int ShowMessageBox(HWND owner, const std::wstring& message, const std::wstring& title,
                   unsigned kind) {
    auto* dialog = new CMessageDlg(message, title, kind);
    if (dialog->Create(owner, L"", kMessageBoxStyle, 0, 0, 0, 0, 0) == nullptr) {
        delete dialog;
        return 0;
    }
    // A box whose layout did not build has no button to close it with: it is not shown.
    if (dialog->GetPaintManager().GetRoot() == nullptr) {
        delete dialog;
        return 0;
    }
    dialog->CenterWindow();
    dialog->ShowModal();
    // The result is stored in the dialog, so it must be read before the delete.
    int result = dialog->GetResult();
    delete dialog;
    return result;
}

void InstallMessagePresenter() {
    app::SetMessagePresenter(
        [](HWND owner, const std::wstring& text, const std::wstring& title, unsigned kind) {
            return ShowMessageBox(owner, text, title, kind);
        });
}

}  // namespace lumat::ui
