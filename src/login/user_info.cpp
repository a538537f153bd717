#include "login/user_info.h"

#include <cwchar>
#include <memory>
#include <system_error>

#include "app/diag_log.h"
#include "messages/client_messages.h"
#include "platform/codepage.h"

namespace lumat::login {

using namespace DuiLib;

namespace {

CUserInfo* g_openPanel = nullptr;

// The panel's corners are cut to this curve, in layout units.
constexpr int kCornerSize = 3;

// Which message each button hands to the main window; the copy and logout buttons are
// handled on their own.
struct ButtonMessage {
    const wchar_t* control;
    UINT message;
};
constexpr ButtonMessage kPostedButtons[] = {
    {L"btnLogin", WM_SHOW_LOGIN},
    {L"UserInfoVip", WM_SHOW_PAY},
    {L"btnBuyVIP2", WM_SHOW_PAY},
    {L"btn_recommend", WM_SHOW_OWN_REFERRAL},
    {L"btn_myrecommend", WM_ENTER_REFERRAL},
};

}  // namespace

SIZE LoggedOutPanelSize(int monitorDpi) {
    if (monitorDpi == 120)
        return SIZE{325, 275};
    if (monitorDpi == 144)
        return SIZE{390, 330};
    if (monitorDpi < 168)
        return SIZE{260, 220};
    return SIZE{520, 440};
}

std::wstring LevelAndPointsText(const std::wstring& level, int points) {
    return level + L" 积分:" + std::to_wstring(points);
}

std::wstring HeadPictureImage(const std::filesystem::path& picture) {
    return L"file='" + platform::Utf8ToWide(picture.string()) + L"' restype='fullpath'";
}

CUserInfo::CUserInfo(HWND mainWindow) : m_mainWindow(mainWindow) {}

CUserInfo::~CUserInfo() {
    if (g_openPanel == this)
        g_openPanel = nullptr;
}

CUserInfo* CUserInfo::Current() {
    return g_openPanel;
}

int CUserInfo::MonitorDpi() {
    return CDPI::GetMainMonitorDPI();
}

bool CUserInfo::ShowAt(CControlUI* owner, int left, int top) {
    SetAnchor(owner, left, top);
    if (Create(m_ownerWindow, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST) == nullptr) {
        // No window was made (BuildLayout never fails the creation), so no final message
        // will delete the panel.
        delete this;
        return false;
    }
    g_openPanel = this;
    ShowWindow(true, true);
    // The main window keeps its active look while its panel has the focus.
    if (m_ownerWindow != nullptr)
        DuiLib::SendMessageW(m_ownerWindow, WM_NCACTIVATE, 1, 0);
    Fill(account::LoginState::Instance().Snapshot());
    return true;
}

void CUserInfo::BuildLayout() {
    m_pm.Init(m_hWnd);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(SkinFileName(), nullptr, nullptr, &m_pm);
    if (root == nullptr)
        app::ErrorLog(L"user info panel: the layout %ls is missing", SkinFileName());
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    m_pm.SetRoundCorner(kCornerSize, kCornerSize);
    MoveToAnchor();
}

void CUserInfo::SetVisible(const wchar_t* name, bool visible) {
    if (CControlUI* control = m_pm.FindControl(name))
        control->SetVisible(visible);
}

void CUserInfo::SetText(const wchar_t* name, const std::wstring& text) {
    if (CControlUI* control = m_pm.FindControl(name))
        control->SetText(text.c_str());
}

void CUserInfo::Fill(const account::LoginSnapshot& login) {
    m_userIdText = login.userIdText;
    if (login.token.empty()) {
        SetVisible(L"UserInfoLogin", false);
        SetText(L"text_vip", kLoggedOutInvitation);
        SetVisible(L"UserInfoVip", false);
        SetVisible(L"btnLogin", true);
        SetVisible(L"btnBuyVIP2", false);
        SetVisible(L"recommend", false);
        SIZE size = LoggedOutPanelSize(MonitorDpi());
        SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }

    SetVisible(L"UserInfoLogin", true);
    SetText(L"UserInfoAccount", login.accountName);
    std::error_code error;
    if (!login.headPicture.empty() && std::filesystem::is_regular_file(login.headPicture, error)) {
        if (CControlUI* picture = m_pm.FindControl(L"UserInfo_Pic")) {
            picture->SetBkImage(HeadPictureImage(login.headPicture).c_str());
            SetVisible(L"UserInfo_defaultPic", false);
            picture->SetVisible(true);
        }
    }
    SetText(L"text_vip", LevelAndPointsText(login.levelText, login.points));
    SetVisible(L"UserInfoVip", true);
    SetVisible(L"btnLogin", false);
    if (login.points >= kVipMarkPoints)
        SetVisible(L"pic_vip", true);
    if (login.vip) {
        SetText(L"text_time", platform::AnsiToWide(login.stopTime));
        SetVisible(L"pic_vip", true);
    }
}

void CUserInfo::CopyUserId() {
    // The numeric user id, not the account name beside the button: it is what the store's
    // service asks a user for.
    if (!SetClipboardText(m_userIdText))
        return;
    PostOwnedMessage(m_mainWindow, WM_SHOW_KEYED_MESSAGE, 0,
                     std::make_unique<std::wstring>(kCopiedKey));
}

void CUserInfo::Notify(TNotifyUI& msg) {
    if (msg.sType != L"click" || msg.pSender == nullptr) {
        CFloatWnd::Notify(msg);
        return;
    }
    const CStdString name = msg.pSender->GetName();
    bool handled = true;
    if (name == L"UserInfoCopyAccount") {
        CopyUserId();
    } else if (name == L"UserInfoUnLogin") {
        DuiLib::SendMessageW(m_mainWindow, WM_LOGGED_OUT, 0, 0);
    } else {
        handled = false;
        for (const ButtonMessage& button : kPostedButtons) {
            if (name == button.control) {
                DuiLib::PostMessageW(m_mainWindow, button.message, 0, 0);
                handled = true;
                break;
            }
        }
    }
    // A button's work belongs to the main window now; the panel has done its part. The
    // close is posted, so the panel outlives this notification.
    if (handled && DuiLib::IsWindow(m_hWnd))
        Close();
}

}  // namespace lumat::login
