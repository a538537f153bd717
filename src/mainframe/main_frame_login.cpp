// The main window's side of the account: the login flow, the logout the user info panel
// asks for, the panel itself under the title bar's user area, and the user-info refreshes
// that follow every account-changing command.

#include <filesystem>
#include <system_error>

#include "account/login_state.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "browser/wke_callback.h"
#include "login/new_reg_dlg.h"
#include "login/user_info.h"
#include "mainframe/main_frame.h"
#include "mainframe/user_area.h"

namespace lumat::mainframe {

using namespace DuiLib;

namespace {

// The panel hangs this far left of the clicked control (twice as far on a high-DPI screen,
// where it is twice as wide) and this far below it.
constexpr int kPanelLeftShift = 215;
constexpr int kPanelLeftShiftHighDpi = 430;
constexpr int kPanelGapBelow = 12;

constexpr wchar_t kLoginSuccessKey[] = L"LoginSuccess";
// The login dialog is a captioned pop-up over the main window, like the message boxes.
constexpr DWORD kLoginDialogStyle =
    WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
constexpr wchar_t kFirstTabOption[] = L"Option01";

}  // namespace

void CMainFrame::OnUserPanelRequested(CControlUI* control) {
    if (control == nullptr)
        return;
    POINT origin{0, 0};
    ClientToScreen(m_hWnd, &origin);
    const RECT& rc = control->GetPos();
    int left = origin.x + rc.left - (IsHighDpi() ? kPanelLeftShiftHighDpi : kPanelLeftShift);
    int top = origin.y + rc.bottom + kPanelGapBelow;
    // The panel owns itself from here: it goes when it loses the focus.
    auto* panel = new login::CUserInfo(m_hWnd);
    panel->ShowAt(control, left, top);
}

void CMainFrame::OnShowLoginRequested() {
    if (m_loginDialogOpen)
        return;
    m_loginDialogOpen = true;
    LoginResult login = RunLoginDialog();
    m_loginDialogOpen = false;
    if (!login.token.empty() && DuiLib::IsWindow(m_hWnd))
        CompleteLogin(login);
}

CMainFrame::LoginResult CMainFrame::RunLoginDialog() {
    login::CNewRegDlg dialog;
    if (dialog.RunModal(m_hWnd, kLoginDialogStyle, 0) < 0)
        return {};
    return LoginResult{dialog.Token(), dialog.AccountName(), dialog.LoginType()};
}

namespace {

// The head picture belongs to the user who was logged in: once that user has gone, the
// picture goes too, so the panel of whoever logs in next never shows the previous user's
// face while (or because) its own picture is not there.
void ForgetHeadPicture() {
    std::filesystem::path picture = account::LoginState::Instance().Snapshot().headPicture;
    std::error_code error;
    if (!picture.empty())
        std::filesystem::remove(picture, error);
}

}  // namespace

void CMainFrame::CompleteLogin(const LoginResult& login) {
    ForgetHeadPicture();
    account::LoginState::Instance().SaveLogin(login.token, login.accountName, login.loginType);
    StartUserInfoRefresh();
    SendMessageW(WM_LOGGED_IN, 1, 0);
    SendMessageW(WM_REFRESH_WEB_LOGIN, 0, 0);
    ShowWindow(kFavoritesOption, true);
    ShowWindow(kDownloadsOption, true);
    app::ShowMessage(kLoginSuccessKey, m_hWnd, kInformationIcon);
}

void CMainFrame::StartUserInfoRefresh() {
    // A window that is going asks for no new work.
    if (m_workerCancel.IsCancelled())
        return;
    HWND window = m_hWnd;
    m_userInfoRefresh.Start(
        account::LoginState::Instance(), account::RefreshSettings::FromConfiguration(),
        [window](UINT message, WPARAM wParam, LPARAM lParam) {
            DuiLib::PostMessageW(window, message, wParam, lParam);
        },
        m_workerCancel.Token());
}

void CMainFrame::OnLoggedOut() {
    // The login goes first, so nothing below can see the previous user.
    account::Logout(account::LoginState::Instance(), nullptr, std::wstring());
    ForgetHeadPicture();
    UpdateUserArea(false);
    ShowWindow(kFavoritesOption, false);
    ShowWindow(kDownloadsOption, false);
    MyBaseFrame<1>::SelectTab(0, kSwitchLayout, false);
    if (m_tabs)
        m_tabs->SetRememberedPage(0);
    CheckDlgButton(kFirstTabOption, true);
    // The store's pages share the logout through the hidden view's cookies.
    CWkeWebkitUI* view = CWkeWebkitUI::FromControl(FindControl(kWebLoginView));
    if (view != nullptr && m_bridge)
        view->Navigate((m_bridge->StoreBase() + account::kLogoutPagePath).c_str());
}

}  // namespace lumat::mainframe
