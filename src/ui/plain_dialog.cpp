/*
 * Implements the shared dialog behaviour. The layout path is the instance path plus "skin/" and
 * the layout name plus ".xml". Notifications are routed to OnWindowInit and OnClick, and RunModal
 * runs the dialog modally.
 */
#include "ui/plain_dialog.h"

namespace lumat::ui {

using namespace DuiLib;

CPlainDialog::CPlainDialog(std::wstring layoutName) : m_layoutName(std::move(layoutName)) {}

CStdString CPlainDialog::GetLayoutFolder() const {
    return CStdString(CPaintManagerUI::GetInstancePath() + L"skin/");
}

CStdString CPlainDialog::GetLayoutFile() const {
    return CStdString(m_layoutName + L".xml");
}

void CPlainDialog::Notify(TNotifyUI& msg) {
    if (msg.sType == L"windowinit")
        OnWindowInit();
    else if (msg.sType == L"click")
        OnClick(msg);
    else
        WindowImplBase::Notify(msg);
}

void CPlainDialog::OnClick(TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender->GetName() == L"btnClose")
        Close(1);
}

LRESULT CPlainDialog::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    // The window is destroyed at once instead of going through the base close handling. bHandled
    // stops any further processing of the close message.
    DestroyWindow(m_hWnd);
    bHandled = true;
    return 0;
}

int CPlainDialog::RunModal(HWND owner, DWORD style, DWORD exStyle) {
    if (Create(owner, L"", style, exStyle) == nullptr)
        return -1;
    CenterWindow();
    // ShowModal returns the close code once the window is gone, for example 1 after btnClose.
    return static_cast<int>(ShowModal());
}

}  // namespace lumat::ui
