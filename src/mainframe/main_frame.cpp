#include "mainframe/main_frame.h"

#include "account/login_state.h"
#include "app/app_paths.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "app/settings.h"
#include "browser/wke_callback.h"
#include "browser/wke_loader.h"
#include "browser/wke_view_host.h"
#include "browser/zoom_rules.h"
#include "mainframe/test_control.h"
#include "mainframe/user_area.h"
#include "maintenance/toolbox.h"
#include "platform/codepage.h"
#include "platform/shell.h"
#include "purchase/pay_sdk.h"
#include "ui/about_dlg.h"
#include "ui/message_dlg.h"
#include "ui/toast.h"

namespace lumat::mainframe {

using namespace DuiLib;

namespace {

CMainFrame* g_mainFrame = nullptr;

constexpr int kMenuGapBelowButton = 5;
constexpr wchar_t kEngineFailedKey[] = L"InitNodeDllFailed";
constexpr wchar_t kForceLogoutKey[] = L"ForceLogout";
constexpr wchar_t kPaySdkPartner[] = L"360";

// The hidden login view as the login hand-over sees it.
class WebLoginView final : public account::IWebLoginView {
  public:
    WebLoginView(CWkeWebkitUI* control, IWkeCallback* bridge)
        : m_control(control), m_bridge(bridge) {}
    void SetCookieJarPath(const std::filesystem::path& folder) override {
        std::wstring path = platform::Utf8ToWide(folder.string());
        browser::WkeCall<&browser::WkeApi::wkeSetCookieJarPath>(m_control->GetWebView(),
                                                                path.c_str());
    }
    void AttachBridge() override { m_control->SetWkeCallback(m_bridge); }
    void Navigate(const std::wstring& url) override { m_control->Navigate(url.c_str()); }

  private:
    CWkeWebkitUI* m_control;
    IWkeCallback* m_bridge;
};

}  // namespace

CMainFrame* CMainFrame::Existing() {
    return g_mainFrame;
}

CMainFrame* CMainFrame::GetMainFrame() {
    if (g_mainFrame != nullptr)
        return g_mainFrame;
    return CreateMainFrame(new CMainFrame);
}

CMainFrame* CMainFrame::CreateMainFrame(CMainFrame* frame) {
    g_mainFrame = frame;
    if (frame->Create(nullptr, kMainWindowTitle, kMainWindowStyle, kMainWindowExStyle) == nullptr) {
        // No window was made (no display): nothing else will delete the frame.
        if (g_mainFrame == frame) {
            g_mainFrame = nullptr;
            delete frame;
        }
        return nullptr;
    }
    frame->SetIcon(kAppIconResource);
    frame->RegisterTopFrame();
    return frame;
}

int CMainFrame::WindowDpiFor(int monitorDpi) {
    if (monitorDpi == 120 || monitorDpi == 144)
        return monitorDpi;
    if (monitorDpi >= 168)
        return 192;
    return 0;
}

CMainFrame::CMainFrame() : MyBaseFrame<1>(0) {
    // Escape never closes the main window: closing it ends the program, and a key meant for
    // a page (the store's search box) must not cost the user the session and its downloads.
    AddFrameFlags(ui::kFrameNoEscape);
}

CMainFrame::~CMainFrame() {
    // The channel's thread posts to this window; it ends before anything else goes.
    m_testControl.reset();
    // The login check posts to the window by handle, which is harmless once the window is
    // gone, but it reads the process's login state: it must not outlive the program's end.
    // Its request is called off first (OnDestroy did so already when the window existed),
    // so the join does not wait out the request's time limit.
    m_workerCancel.Cancel();
    if (m_loginCheck.joinable())
        m_loginCheck.join();
    if (m_paySdkStart.joinable())
        m_paySdkStart.join();
    ReleaseUpdateCheck();
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
}

int CMainFrame::MonitorDpi() {
    return MainMonitorDPI();
}

void CMainFrame::InitWindow() {
    UpdateUserArea(false);

    CDPI::SetDPIAwareness(1);
    if (int dpi = WindowDpiFor(MainMonitorDPI()); dpi != 0)
        CPaintManagerUI::SetAllDPI(dpi);

    StartToolbox();
    StartDailyUpdateCheck();

    m_testControl = TestControlChannel::FromEnvironment(m_hWnd, WM_TEST_CONTROL);
}

void CMainFrame::OnWindowInit(TNotifyUI& msg) {
    MyBaseFrame<1>::OnWindowInit(msg);
    // Loading the browser engine and its libraries takes longer than everything before it,
    // so it waits until the window is on screen. The engine is still loaded before any page
    // is asked for: the first navigation is made by StartEngine.
    DuiLib::PostAfterFirstFrame(m_hWnd, WM_START_ENGINE);
}

void CMainFrame::StartEngine() {
    if (m_engineStarted)
        return;
    m_engineStarted = true;
    if (!browser::InitWkeEngineAndHost(nullptr)) {
        // The main window has no owner, so the message has none either.
        app::ShowMessage(kEngineFailedKey, nullptr, kErrorIcon);
        Close(IDOK);
        return;
    }
    m_bridge =
        std::make_unique<browser::my_WkeCallback>(browser::BridgeConfig::FromConfiguration(m_hWnd));
    m_tabs = std::make_unique<TabNavigator>(m_bridge->StoreBase(), m_bridge->HomeUrl());
    RefreshWebLogin();
    OpenFirstTab();
}

void CMainFrame::OpenFirstTab() {
    // Checking the option raises its "selectchanged", which navigates the tab.
    const TabEntry& first = InitialTab(app::TakeOrDeriveAdId(false));
    CheckDlgButton(first.option, true);
    MyBaseFrame<1>::SelectTab(first.switchIndex, kSwitchLayout, false);

    if (app::OemConfig::Current().partnerId == kPaySdkPartner)
        StartPaySdk();

    // The window is shown maximised: the restore button stands where the maximise one was.
    ShowWindow(L"btnMax", false);

    StartLoginCheck();
}

void CMainFrame::StartLoginCheck() {
    auto& state = account::LoginState::Instance();
    if (state.Token().empty() || m_loginCheck.joinable())
        return;
    HWND window = m_hWnd;
    m_loginCheck = account::StartRefreshUserInfoV2(
        state, account::RefreshSettings::FromConfiguration(),
        [window](UINT message, WPARAM wParam, LPARAM lParam) {
            DuiLib::PostMessageW(window, message, wParam, lParam);
        },
        m_workerCancel.Token());
}

void CMainFrame::AttachAndNavigate(const wchar_t* viewName, const wchar_t* url) {
    CWkeWebkitUI* control = CWkeWebkitUI::FromControl(FindControl(viewName));
    if (control == nullptr || !m_bridge)
        return;
    control->SetWkeCallback(m_bridge.get());
    // A view that is only attached and was never navigated is left unmade: its cache and
    // zoom are set when a navigation makes it, and until then it holds no page.
    if (url == nullptr && !HasMadeView(viewName))
        return;
    wkeWebView view = control->GetWebView();
    if (view != nullptr)
        m_viewsMade.insert(viewName);
    browser::WkeCall<&browser::WkeApi::wkeSetMemoryCacheEnable>(view, true);
    if (auto zoom = browser::MainWindowZoomFactor(MonitorDpi()))
        browser::WkeCall<&browser::WkeApi::wkeSetZoomFactor>(view, *zoom);
    if (url != nullptr)
        control->Navigate(url);
}

void CMainFrame::RefreshWebLogin() {
    CWkeWebkitUI* control = CWkeWebkitUI::FromControl(FindControl(kWebLoginView));
    if (control == nullptr || !m_bridge)
        return;
    m_viewsMade.insert(kWebLoginView);
    WebLoginView view(control, m_bridge.get());
    account::RefreshWebLogin(view, account::LoginState::Instance(), m_bridge->StoreBase(),
                             app::AppPaths::Get().dataDir);
}

void CMainFrame::SelectTab(const std::wstring& option) {
    if (!m_tabs)
        return;
    TabStep step = m_tabs->Select(option);
    if (step.navigate)
        AttachAndNavigate(step.navigate->view.c_str(), step.navigate->url->c_str());
    MyBaseFrame<1>::SelectTab(step.switchIndex, kSwitchLayout, false);
}

void CMainFrame::OnSelectChanged(TNotifyUI& msg) {
    // An option raises "selectchanged" when it is cleared as well; only the option that
    // became selected chooses the tab.
    auto* option = msg.pSender != nullptr
                       ? static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option"))
                       : nullptr;
    if (option == nullptr || !option->IsSelected())
        return;
    SelectTab(option->GetName());
}

void CMainFrame::Retry() {
    if (!m_tabs)
        return;
    MyBaseFrame<1>::SelectTab(m_tabs->RememberedPage(), kSwitchLayout, false);
    bool loggedIn = !account::LoginState::Instance().Token().empty();
    for (const ViewStep& step : m_tabs->RetrySteps(loggedIn))
        AttachAndNavigate(step.view.c_str(), step.url ? step.url->c_str() : nullptr);
    RefreshWebLogin();
}

void CMainFrame::UpdateUserArea(bool loggedIn) {
    if (!loggedIn) {
        SetControlWidth(kNameAndServiceLayout, kLoggedOutAreaWidth);
        SetControlWidth(kNicknameLayout, kLoggedOutNicknameWidth);
        ShowWindow(kVipIcon, false);
        SetDlgItemTextW(kNicknameButton, L"");
        MyBaseFrame<1>::SelectTab(0, kUserTabs, false);
        return;
    }
    account::LoginSnapshot login = account::LoginState::Instance().Snapshot();
    SIZE measured =
        m_pm.MeasureText(login.accountName, kNicknameFont, 0, DT_SINGLELINE | DT_CALCRECT);
    UserAreaWidths widths = LoggedInWidths(m_pm.GetDPIObj()->ScaleBack(measured.cx));
    ShowWindow(kFavoritesOption, true);
    ShowWindow(kDownloadsOption, true);
    SetDlgItemTextW(kNicknameButton, NicknameMarkup(login.accountName).c_str());
    if (CControlUI* control = FindControl(kNicknameButton)) {
        if (auto* button = static_cast<CButtonUI*>(control->GetInterface(L"Button"))) {
            NicknameImages images = NicknameButtonImages(LoginIconName(login.loginType));
            button->SetNormalImage(images.normal.c_str());
            button->SetHotImage(images.hot.c_str());
            button->SetPushedImage(images.pushed.c_str());
        }
    }
    SetControlWidth(kNameAndServiceLayout, widths.area);
    SetControlWidth(kNicknameLayout, widths.nickname);
    MyBaseFrame<1>::SelectTab(1, kUserTabs, false);
}

void CMainFrame::OnClick(TNotifyUI& msg) {
    const CStdString name = msg.pSender != nullptr ? msg.pSender->GetName() : CStdString();
    if (name == L"btnClose") {
        CloseFrame(1);
    } else if (name == L"btnMax") {
        SendMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (name == L"btnMin") {
        SendMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == L"restorebtn") {
        SendMessageW(WM_SYSCOMMAND, SC_RESTORE, 0);
    } else if (name == L"btnMenu") {
        const RECT& rc = msg.pSender->GetPos();
        POINT pt{rc.left, rc.bottom + kMenuGapBelowButton};
        ClientToScreen(m_hWnd, &pt);
        ShowMenu(kMenuLayout, &pt, 1);
    } else if (name == L"btnKefu") {
        OpenCustomerService();
    } else if (name == kLoginButton || name == kNicknameButton) {
        OnUserPanelRequested(msg.pSender);
    } else if (name == kRetryButton) {
        Retry();
    } else if (name == L"btnToolBox") {
        OnToolboxRequested(msg.pSender);
    } else {
        MyBaseFrame<1>::OnClick(msg);
    }
}

void CMainFrame::OpenCustomerService() {
    std::string url = platform::WideToUtf8(
        CustomerServiceUrl(app::ServersConfig::Get().Base(app::ServerRole::Service)));
    // The desktop's handler for web addresses first; xdg-open is the last resort, as it
    // reaches handlers that GIO does not know.
    if (!platform::OpenWithDefaultHandler(url))
        platform::OpenWithXdgOpen(url);
}

void CMainFrame::OnTextMessage(const std::wstring& first, const std::wstring&,
                               const std::wstring&) {
    RunMenuCommand(first);
}

void CMainFrame::RunMenuCommand(const std::wstring& item) {
    if (item == L"menuAbout") {
        ui::CAboutDlg::ShowOver(m_hWnd, app::OemConfig::Current().hideCompanyInfo != 0);
    } else if (item == L"menuUpdate") {
        OnUpdateCheckRequested();
    } else if (item == L"menuFeedback") {
        OnFeedbackRequested();
    }
}

LRESULT CMainFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    HandleOwnMessage(uMsg, wParam, lParam);
    // Every message, ours or not, goes on to the frame base and the library.
    return MyBaseFrame<1>::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

bool CMainFrame::HandleOwnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case WM_USERINFO_READY:
            // A refresh overtaken by a logout must not bring back a logged-in user area.
            UpdateUserArea(wParam != 0 && !account::LoginState::Instance().Token().empty());
            return true;
        case WM_FORCE_LOGOUT:
            ui::CToast::Show(m_hWnd, app::Text(kForceLogoutKey), false, kForceLogoutToastMs);
            return true;
        case WM_LOGIN_BUTTON_STATE:
            EnableWindow(kLoginButton, wParam != 0);
            return true;
        case WM_LOGGED_OUT:
            OnLoggedOut();
            return true;
        case WM_TOOLBOX_READY:
            OnToolboxReady();
            return true;
        case WM_SHOW_KEYED_MESSAGE:
            if (auto key = TakeMessageRecord<std::wstring>(lParam))
                app::ShowMessage(*key, m_hWnd, kInformationIcon);
            return true;
        case WM_LOGGED_IN:
            UpdateUserArea(true);
            return true;
        case WM_REFRESH_WEB_LOGIN:
            RefreshWebLogin();
            return true;
        case WM_SHOW_LOGIN:
            OnShowLoginRequested();
            return true;
        case WM_SHOW_PAY:
            OnShowPayRequested();
            return true;
        case WM_SHOW_OWN_REFERRAL:
            OnShowOwnReferralRequested();
            return true;
        case WM_ENTER_REFERRAL:
            OnEnterReferralRequested();
            return true;
        case WM_DOWNLOAD_TEMPLATE:
            OnDownloadTemplateRequested(TakeMessageRecord<DownloadCommand>(lParam));
            return true;
        case WM_PAGE_LOADED:
        case WM_PAGE_FAILED:
        case WM_STORE_PAGE_LOADED:
        case WM_STORE_PAGE_LOADING:
            ApplyPageMessage(uMsg);
            return true;
        case WM_OPEN_DOCUMENT:
            OnOpenDocument(TakeMessageRecord<std::string>(lParam));
            return true;
        case WM_DOWNLOADS_CHANGED: {
            const TabEntry& downloads = *FindTab(kDownloadsOption);
            AttachAndNavigate(downloads.view, (m_bridge->StoreBase() + downloads.path).c_str());
            return true;
        }
        case WM_SHOW_ERROR: {
            // The text is the queue's until this returns; the box runs a nested loop, so
            // it shows a copy.
            std::unique_ptr<std::wstring> text = TakeMessageRecord<std::wstring>(lParam);
            if (text)
                ui::ShowMessageBox(m_hWnd, *text, kErrorCaption, kErrorIcon);
            return true;
        }
        case WM_UPDATE_OUTCOME:
            ShowUpdateOutcome(wParam);
            return true;
        case WM_START_ENGINE:
            StartEngine();
            return true;
        case WM_TEST_CONTROL:
            return ServeTestControl(lParam);
        default:
            return false;
    }
}

void CMainFrame::ApplyPageMessage(UINT message) {
    ScreenChange change = ScreenChangeFor(message);
    if (change.showLoading) {
        ShowWindow(kLoadingFrame, *change.showLoading);
        ShowWindow(kSwitchLayout, !*change.showLoading);
    }
    if (change.selectPage)
        MyBaseFrame<1>::SelectTab(*change.selectPage, kSwitchLayout, false);
}

LRESULT CMainFrame::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        // Closing the main window ends the program's message loop.
        PostQuitMessage(0);
        bHandled = true;
        return 0;
    }
    return MyBaseFrame<1>::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainFrame::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // Maximising and restoring land later than the command on X11; the look follows the
    // state the window manager reports.
    if (wParam == SIZE_MAXIMIZED && !m_maximised)
        ApplyMaximisedLook(true);
    else if (wParam == SIZE_RESTORED && m_maximised)
        ApplyMaximisedLook(false);
    return MyBaseFrame<1>::OnSize(uMsg, wParam, lParam, bHandled);
}

void CMainFrame::ApplyMaximisedLook(bool maximised) {
    m_maximised = maximised;
    ShowWindow(L"restorebtn", maximised);
    ShowWindow(L"btnMax", !maximised);
    for (const wchar_t* name : {kDisconnectFrame, kLoadingFrame})
        if (CControlUI* control = FindControl(name))
            control->SetAttribute(L"padding", ScreenPadding(maximised));
}

LRESULT CMainFrame::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // The views outlive this message a little (the control tree goes with the paint
    // manager, after the bridge): from now on no page event may reach the bridge.
    for (const TabEntry& tab : TabTable())
        if (CWkeWebkitUI* control = CWkeWebkitUI::FromControl(FindControl(tab.view)))
            control->SetWkeCallback(nullptr);
    if (CWkeWebkitUI* control = CWkeWebkitUI::FromControl(FindControl(kWebLoginView)))
        control->SetWkeCallback(nullptr);
    // The main window's end is the program's end: what its workers still wait for from the
    // network is of no use any more.
    m_workerCancel.Cancel();
    StopToolbox();
    ReleaseUpdateCheck();
    CMenuWnd::DestroyMenu();
    PostQuitMessage(0);
    return MyBaseFrame<1>::OnDestroy(uMsg, wParam, lParam, bHandled);
}

// ---- Work of subsystems that come later ----

void CMainFrame::StartPaySdk() {
    if (m_paySdkStart.joinable())
        return;
    m_paySdkStart =
        purchase::StartPaySdk(purchase::PaySdkAccountCallback(), m_workerCancel.Token());
}

}  // namespace lumat::mainframe
