/*
 * Runs the single-page web dialog. InitWindow finds the tab layout and browser control, starts the
 * engine, points cookies at the data folder, attaches itself as the view's callback, sets the zoom
 * and loads the start URL. Engine events then switch between the page item and the error item, and
 * a trusted page's call stores the result text and may ask for a close. Every close request goes
 * through OnClose, which starts a timer; HandleCustomMessage lowers the opacity on each tick and
 * destroys the window at the last step, with m_fadeStep shared between them.
 */
#include "browser/web_browser_dlg.h"

#include "app/app_paths.h"
#include "app/language.h"
#include "browser/wke_loader.h"
#include "browser/wke_view_host.h"
#include "browser/zoom_rules.h"
#include "platform/codepage.h"
#include "ui/plain_dialog.h"

namespace lumat::browser {

using namespace DuiLib;

namespace {

// Items of the tab layout "step".
constexpr int kPageItem = 0;
constexpr int kErrorItem = 1;

constexpr unsigned kErrorBox = 0x10;
constexpr wchar_t kInitNodeDllFailed[] = L"InitNodeDllFailed";

// The closing fade: 100 ms in five steps. Its timer id stays clear of the window base's
// fade timer and of the paint manager's control timers.
constexpr UINT_PTR kCloseFadeTimer = 0x0F10;
constexpr int kCloseFadeSteps = 5;
constexpr UINT kCloseFadeStepMs = 20;

}  // namespace

CWebBrowserDlg::CWebBrowserDlg(std::wstring startUrl)
    : CWebBrowserDlg(std::move(startUrl), TrustedOrigins::FromConfiguration()) {}

CWebBrowserDlg::CWebBrowserDlg(std::wstring startUrl, TrustedOrigins trusted)
    : m_startUrl(std::move(startUrl)), m_trusted(std::move(trusted)) {}

const wchar_t* CWebBrowserDlg::GetFrameClassName() const {
    return ui::kDialogClassName;
}

int CWebBrowserDlg::MonitorDpi() const {
    return CDPI::GetMainMonitorDPI();
}

void CWebBrowserDlg::SetCaption(const wchar_t* text) {
    if (text == nullptr)
        return;
    if (CControlUI* caption = m_pm.FindControl(L"caption"))
        caption->SetText(text);
}

void CWebBrowserDlg::InitWindow() {
    EnableShadow(true);
    CenterWindow();
    if (CControlUI* step = m_pm.FindControl(L"step"))
        m_step = static_cast<CTabLayoutUI*>(step->GetInterface(L"TabLayout"));
    if (CControlUI* ie = m_pm.FindControl(L"ie"))
        m_browser = CWkeWebkitUI::FromControl(ie);

    // When the engine cannot start, the user is told and the close goes through the same fade;
    // nothing below runs, so no callback is attached and no page loads.
    if (!InitWkeEngineAndHost(nullptr)) {
        app::ShowMessage(kInitNodeDllFailed, GetWindowOwner(m_hWnd), kErrorBox);
        PostMessageW(WM_CLOSE, 0, 0);
        return;
    }
    if (m_browser == nullptr)
        return;
    wkeWebView view = m_browser->GetWebView();
    // The store's login cookies live in the data folder, shared with the main window.
    if (Wke().wkeSetCookieJarPath != nullptr) {
        std::wstring folder = platform::Utf8ToWide(app::AppPaths::Get().dataDir.string());
        Wke().wkeSetCookieJarPath(view, folder.c_str());
    }
    m_browser->SetWkeCallback(this);
    if (Wke().wkeSetZoomFactor != nullptr) {
        // A DPI with no zoom factor leaves the engine's own zoom in place.
        if (std::optional<float> zoom = BrowserDialogZoomFactor(MonitorDpi()))
            Wke().wkeSetZoomFactor(view, *zoom);
    }
    if (!m_startUrl.empty())
        m_browser->Navigate(m_startUrl.c_str());
}

void CWebBrowserDlg::ShowPage(int item) {
    if (m_step != nullptr)
        m_step->SelectItem(item);
}

void CWebBrowserDlg::Notify(TNotifyUI& msg) {
    if (msg.sType == L"windowinit")
        return;
    if (msg.sType == L"click" && msg.pSender != nullptr) {
        const CStdString name = msg.pSender->GetName();
        if (name == L"btnClose") {
            Close(1);
            return;
        }
        if (name == L"btnRefresh") {
            ShowPage(kPageItem);
            if (m_browser != nullptr)
                m_browser->Reload();
            // The window base then hands the click to OnClick, which loads the start page.
        }
    }
    WindowImplBase::Notify(msg);
}

void CWebBrowserDlg::OnClick(TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender->GetName() == L"btnRefresh") {
        ShowPage(kPageItem);
        if (m_browser != nullptr)
            m_browser->Navigate(m_startUrl.c_str());
        return;
    }
    WindowImplBase::OnClick(msg);
}

LRESULT CWebBrowserDlg::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = true;
    // Setting bHandled keeps the base class from closing at once; a second request while the timer
    // runs starts no second timer.
    if (m_fadeStep >= 0)
        return 0;  // already fading out
    m_fadeStep = 0;
    DuiLib::SetTimer(m_hWnd, kCloseFadeTimer, kCloseFadeStepMs);
    return 0;
}

LRESULT CWebBrowserDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                            bool& bHandled) {
    if (uMsg == WM_TIMER && wParam == kCloseFadeTimer && m_fadeStep >= 0) {
        bHandled = true;
        ++m_fadeStep;
        // With five steps the opacity goes 204, 153, 102, 51, then 0 on the fifth tick, 20 ms
        // apart, when the window is hidden and destroyed.
        int opacity = 255 * (kCloseFadeSteps - m_fadeStep) / kCloseFadeSteps;
        DuiLib::SetWindowOpacity(m_hWnd, static_cast<BYTE>(opacity < 0 ? 0 : opacity));
        if (m_fadeStep >= kCloseFadeSteps) {
            DuiLib::KillTimer(m_hWnd, kCloseFadeTimer);
            DuiLib::ShowWindow(m_hWnd, SW_HIDE);
            DuiLib::DestroyWindow(m_hWnd);
        }
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CWebBrowserDlg::OnWkeTitleChanged(CWkeWebkitUI*, const wchar_t*) {}

void CWebBrowserDlg::OnWkeURLChanged(CWkeWebkitUI*, const wchar_t*) {}

void CWebBrowserDlg::OnWkeAlertBox(CWkeWebkitUI*, const wchar_t*) {}

// Every navigation is allowed; trust is judged per call in OnWkeJsCall by the committed document,
// not by blocking pages.
bool CWebBrowserDlg::OnWkeNavigation(CWkeWebkitUI*, int, const wchar_t*) {
    return true;
}

wkeWebView CWebBrowserDlg::OnWkeCreateView(CWkeWebkitUI*, const wkeNewViewInfo*) {
    return nullptr;
}

void CWebBrowserDlg::OnWkeLoadingFinish(CWkeWebkitUI*, const wchar_t*, int result, const wchar_t*) {
    // Result 1 is taken as a failed load; the error item stays selected until a refresh selects
    // the page item again.
    if (result == 1)
        ShowPage(kErrorItem);
}

std::optional<std::wstring> CWebBrowserDlg::OnWkeJsCall(CWkeWebkitUI* webkit, const wchar_t* text,
                                                        const wchar_t*, const wchar_t*) {
    if (!m_trusted.PageMayCommand(webkit))
        return std::nullopt;
    // Each accepted call overwrites the previous result, so only the latest text is kept; a null
    // text clears it.
    m_resultText = text != nullptr ? text : L"";
    // Only a text opening with a brace closes the window; any other text is kept while the page
    // stays open.
    if (!m_resultText.empty() && m_resultText.front() == L'{')
        PostMessageW(WM_CLOSE, 0, 0);
    // A trusted page gets an empty reply, while an untrusted one got nullopt above and so no
    // reply.
    return std::wstring();
}

}  // namespace lumat::browser
