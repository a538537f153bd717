// The main window's side of buying and of referral codes: the payment dialog a page or
// the user info panel asks for, the congratulation after a completed payment, and the two
// referral code dialogs. Each ends with a user-info refresh, as each may have changed the
// account (its VIP period, points or recommender).

#include "account/login_state.h"
#include "app/language.h"
#include "mainframe/main_frame.h"
#include "platform/codepage.h"
#include "purchase/pay_dlg_web.h"
#include "purchase/recommend_dlgs.h"

namespace lumat::mainframe {

using namespace DuiLib;

namespace {

constexpr wchar_t kPaySuccessKey[] = L"PaySuccess";
// The purchase and referral dialogs are captioned pop-ups over the main window, like the
// login dialog and the message boxes.
constexpr DWORD kPurchaseDialogStyle =
    WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;

}  // namespace

void CMainFrame::OnShowPayRequested() {
    // A page may ask again while the dialog is open; one payment window is enough.
    if (m_payDialogOpen)
        return;
    m_payDialogOpen = true;
    bool paid = false;
    {
        purchase::CPayDlg_web dialog;
        if (dialog.RunModal(m_hWnd, kPurchaseDialogStyle, 0) >= 0)
            paid = dialog.PaySucceeded();
    }
    m_payDialogOpen = false;
    if (!DuiLib::IsWindow(m_hWnd))
        return;  // the program is closing
    // Whatever the page said, the store knows best what the account holds now.
    StartUserInfoRefresh();
    if (paid)
        app::ShowMessage(kPaySuccessKey, m_hWnd, kInformationIcon);
}

void CMainFrame::OnShowOwnReferralRequested() {
    const account::LoginSnapshot user = account::LoginState::Instance().Snapshot();
    // Refresh 1 keeps the code as wide text. Until one has run since the start, only the
    // login check's copy (UTF-8 bytes) holds it, and the user must not be shown an empty
    // code the store has.
    const std::wstring code =
        !user.inviteCode.empty() ? user.inviteCode : platform::Utf8ToWide(user.inviteCodeBytes);
    purchase::Cshow_recommendkeyDlg dialog(code);
    dialog.RunModal(m_hWnd, kPurchaseDialogStyle, 0);
    if (DuiLib::IsWindow(m_hWnd))
        StartUserInfoRefresh();
}

void CMainFrame::OnEnterReferralRequested() {
    {
        purchase::Cuse_recommendkeyDlg dialog;
        dialog.RunModal(m_hWnd, kPurchaseDialogStyle, 0);
    }
    if (DuiLib::IsWindow(m_hWnd))
        StartUserInfoRefresh();
}

}  // namespace lumat::mainframe
