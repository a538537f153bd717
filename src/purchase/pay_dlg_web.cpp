#include "purchase/pay_dlg_web.h"

#include <cwchar>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "account/login_state.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "app/settings.h"
#include "app/system_info.h"
#include "browser/wke_loader.h"
#include "browser/wke_view_host.h"
#include "browser/zoom_rules.h"
#include "messages/client_messages.h"
#include "net/api_call.h"
#include "platform/codepage.h"
#include "platform/url.h"
#include "purchase/pay_sdk.h"
#include "ui/message_dlg.h"

namespace lumat::purchase {

// The status box an SDK thread asks the user-interface thread to show. The SDK thread
// waits on the answer; a request the queue drops (its window went first) is freed
// unanswered, which wakes the SDK thread with a broken promise.
struct PayStatusRequest {
    std::promise<int> answer;
};

using namespace DuiLib;

namespace {

constexpr unsigned kInformationBox = 0x40;
constexpr unsigned kPlainOkBox = 0;

constexpr wchar_t kWebView[] = L"web_opt";
constexpr wchar_t kLoadFrame[] = L"load_frame";
constexpr wchar_t kMainFrame[] = L"main_frame";
constexpr wchar_t kDisconnectFrame[] = L"disconnect_frame";

constexpr wchar_t kSetWindowSize[] = L"SetWindowSize";
constexpr wchar_t kOpenUrl[] = L"OpenURL";
constexpr wchar_t kPayResult[] = L"PayResult";
constexpr wchar_t kPaidResult[] = L"1";

// The engine's load results (wkeLoadingResult).
constexpr int kLoadSucceeded = 0;
constexpr int kLoadFailed = 1;

// Reads a decimal integer as _wtoi does (leading blanks, a sign, digits) from text[at];
// at moves past it. Nothing when no digit follows.
std::optional<long> ReadDecimal(const std::wstring& text, size_t& at) {
    size_t i = at;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    const size_t digits = i;
    long value = 0;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
        // A page may send any number of digits; beyond a screen's size they mean nothing.
        if (value < 1000000)
            value = value * 10 + (text[i] - L'0');
        ++i;
    }
    if (i == digits)
        return std::nullopt;
    at = i;
    return negative ? -value : value;
}

// The origins each open payment dialog trusts, by the dialog's view. "Pay360LY" is bound for
// every view, so a call is judged by the view it comes from: a payment dialog's view by the
// dialog's own origins, any other view by the configured servers'. Main thread only: the
// engine calls bound functions there, and windows are set up and destroyed there.
std::map<wkeWebView, browser::TrustedOrigins>& DialogOrigins() {
    static std::map<wkeWebView, browser::TrustedOrigins> origins;
    return origins;
}

// Whether the document that made the call may place an order: the one the view committed
// last (the engine lets no other document's calls through) must be of a trusted origin.
// An order spends the user's money, so a page the store's page led to (another site after a
// redirect or a link) must not place one.
bool CallerMayOrder(jsExecState es) {
    const wkeWebView view = browser::WkeCall<&browser::WkeApi::jsGetWebView>(es);
    DuiLib::IWkeViewHost* host = DuiLib::GetWkeViewHost();
    if (view == nullptr || host == nullptr)
        return false;
    const std::wstring committed = host->GetCommittedURL(view);
    const auto found = DialogOrigins().find(view);
    const bool trusted = found != DialogOrigins().end()
                             ? found->second.IsTrustedUrl(committed)
                             : browser::TrustedOrigins::FromConfiguration().IsTrustedUrl(committed);
    if (!trusted)
        app::DebugTrace(L"Pay360LY refused for the page %ls\n", committed.c_str());
    return trusted;
}

// The native side of "Pay360LY": runs the order and answers the page at once with the
// SDK's text (or the empty text). A page that may not place orders gets the empty text too,
// the answer of an order the SDK did not take, which the payment page already handles;
// throwing instead would break the page's script at the call. Nothing may unwind into the
// engine.
jsValue JsPay360LY(jsExecState es) {
    try {
        if (!CallerMayOrder(es))
            return browser::WkeCall<&browser::WkeApi::jsString>(es, "");
        std::string order;
        if (browser::WkeCall<&browser::WkeApi::jsArgCount>(es) > 0) {
            const jsValue arg = browser::WkeCall<&browser::WkeApi::jsArg>(es, 0);
            const char* text = browser::WkeCall<&browser::WkeApi::jsToTempString>(es, arg);
            if (text != nullptr)
                order = text;
        }
        const int64_t userId = account::LoginState::Instance().Snapshot().userId;
        std::unique_ptr<CWaitCursor> busy;
        PayUi ui;
        ui.waitCursor = [&busy](bool on) {
            if (on)
                busy = std::make_unique<CWaitCursor>();
            else
                busy.reset();
        };
        const std::string result = Pay360LY(order, userId, ui);
        busy.reset();
        return browser::WkeCall<&browser::WkeApi::jsString>(es, result.c_str());
    } catch (...) {
        return browser::WkeCall<&browser::WkeApi::jsString>(es, "");
    }
}

int ShowStatusBox(HWND owner) {
    return app::ShowMessage(kPayStatusMessageKey, owner, kInformationBox);
}

// The box for statuses 20 and 30, on whichever thread the SDK reports them.
int StatusBoxFor(HWND owner) {
    if (IsWindowThread())
        return ShowStatusBox(owner);
    // Another thread cannot show a window; it asks the payment window to show the box and
    // waits. With no payment window there is nobody to show it for, and the SDK is
    // answered at once.
    if (owner == nullptr)
        return 0;
    auto request = std::make_unique<PayStatusRequest>();
    std::future<int> answer = request->answer.get_future();
    if (!PostOwnedMessage(owner, WM_PAY_STATUS_BOX, 0, std::move(request)))
        return 0;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return 0;  // the window went before it could show the box
    }
}

}  // namespace

std::optional<SIZE> ParseWindowSize(const std::wstring& parameter) {
    size_t at = 0;
    const std::optional<long> width = ReadDecimal(parameter, at);
    // The separator: exactly one character, whatever it is, which must be there.
    if (!width || at >= parameter.size())
        return std::nullopt;
    ++at;
    const std::optional<long> height = ReadDecimal(parameter, at);
    if (!height || *width <= 0 || *height <= 0)
        return std::nullopt;
    return SIZE{static_cast<int>(*width), static_cast<int>(*height)};
}

RECT ResizeAroundCentre(const RECT& current, SIZE size) {
    const int width = current.right - current.left;
    const int height = current.bottom - current.top;
    RECT moved;
    moved.left = current.left - (size.cx - width) / 2;
    moved.top = current.top - (size.cy - height) / 2;
    moved.right = moved.left + size.cx;
    moved.bottom = moved.top + size.cy;
    return moved;
}

bool IsOpenableWebAddress(const std::wstring& address) {
    const std::optional<platform::UrlParts> parts =
        platform::ParseUrl(platform::WideToUtf8(address));
    return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

PayDlgSettings PayDlgSettings::FromConfiguration() {
    PayDlgSettings settings;
    settings.storeBase = app::ServersConfig::Get().Base(app::ServerRole::Store);
    settings.trusted = browser::TrustedOrigins::FromConfiguration();
    settings.userIdText = account::LoginState::Instance().UserIdText();
    settings.adId = app::TakeOrDeriveAdId(false);
    settings.partnerId = app::OemConfig::Current().partnerId;
    settings.sdkLoaded = [] { return PaySdkState::Instance().Loaded(); };
    settings.monitorDpi = [] { return CDPI::GetMainMonitorDPI(); };
    settings.openAddress = app::OpenWebAddress;
    settings.showText = ui::ShowMessageBox;
    return settings;
}

std::wstring PayPageUrl(const PayDlgSettings& settings, bool sdkLoaded) {
    return settings.storeBase +
           net::FormatUrl(sdkLoaded ? kPay360PageFormat : kPayPageFormat,
                          {settings.userIdText, settings.adId, settings.partnerId});
}

void InstallPayStatusBox() {
    static std::once_flag installed;
    std::call_once(installed, [] { SetPayStatusBox(StatusBoxFor); });
}

CPayDlg_web::CPayDlg_web(PayDlgSettings settings)
    : CPlainDialog(kPayLayout), m_settings(std::move(settings)) {
    InstallPayStatusBox();
}

CPayDlg_web::~CPayDlg_web() = default;

void CPayDlg_web::InitWindow() {
    EnableShadow(true);
    // From here until the window is destroyed, the SDK's reports reach this dialog.
    PaySdkState::Instance().SetPayWindow(m_hWnd);
}

void CPayDlg_web::OnWindowInit() {
    SetUpPage();
}

void CPayDlg_web::SetUpPage() {
    m_webView = CWkeWebkitUI::FromControl(m_pm.FindControl(kWebView));
    if (m_webView == nullptr)
        return;
    // The main window has normally loaded the engine already; this only makes sure.
    if (!browser::InitWkeEngineAndHost(nullptr)) {
        ShowFrame(kDisconnectFrame);
        return;
    }
    m_webView->SetWkeCallback(this);
    wkeWebView view = m_webView->GetWebView();
    m_view = view;
    DialogOrigins()[view] = m_settings.trusted;
    browser::WkeCall<&browser::WkeApi::wkeSetMemoryCacheEnable>(view, true);
    // The same rule as the browser dialog's: 144 DPI zooms 1.2 and 168 DPI 1.4.
    const int dpi = m_settings.monitorDpi ? m_settings.monitorDpi() : CDPI::GetMainMonitorDPI();
    if (std::optional<float> zoom = browser::BrowserDialogZoomFactor(dpi))
        browser::WkeCall<&browser::WkeApi::wkeSetZoomFactor>(view, *zoom);
    browser::WkeCall<&browser::WkeApi::jsBindFunction>(kPay360FunctionName, JsPay360LY, 1u);
    const bool sdk =
        m_settings.sdkLoaded ? m_settings.sdkLoaded() : PaySdkState::Instance().Loaded();
    m_pageUrl = PayPageUrl(m_settings, sdk);
    m_webView->Navigate(m_pageUrl.c_str());
}

void CPayDlg_web::ShowFrame(const wchar_t* shown) {
    for (const wchar_t* frame : {kLoadFrame, kMainFrame, kDisconnectFrame}) {
        if (CControlUI* control = m_pm.FindControl(frame))
            control->SetVisible(std::wcscmp(frame, shown) == 0);
    }
}

void CPayDlg_web::OnClick(TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender->GetName() == L"btnRefresh") {
        SendMessageW(WM_PAY_LOADING, 0, 0);
        SetUpPage();
        return;
    }
    CPlainDialog::OnClick(msg);  // btnClose
}

LRESULT CPayDlg_web::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // A status 50 arriving from now on finds no window and changes nothing.
    PaySdkState::Instance().ClearPayWindow(m_hWnd);
    if (m_webView != nullptr)
        m_webView->SetWkeCallback(nullptr);
    // The view goes with the window; a later view at the same address is not this one.
    if (m_view != nullptr)
        DialogOrigins().erase(m_view);
    return CPlainDialog::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CPayDlg_web::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    switch (uMsg) {
        case WM_PAY_LOADING:
            bHandled = true;
            ShowFrame(kLoadFrame);
            return 0;
        case WM_PAY_PAGE_SHOWN:
            bHandled = true;
            ShowFrame(kMainFrame);
            return 0;
        case WM_PAY_PAGE_FAILED:
            bHandled = true;
            ShowFrame(kDisconnectFrame);
            return 0;
        case WM_PAY_COMPLETED:
            bHandled = true;
            ReportPaid();
            return 0;
        case WM_PAY_STATUS_BOX: {
            bHandled = true;
            // Taken from the queue: the box runs a nested loop, and the answer is given
            // after it, whether or not this window still exists then.
            std::unique_ptr<PayStatusRequest> request = TakeMessageRecord<PayStatusRequest>(lParam);
            if (request)
                request->answer.set_value(ShowStatusBox(m_hWnd));
            return 0;
        }
        default:
            return CPlainDialog::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }
}

void CPayDlg_web::ReportPaid() {
    m_paySucceeded = true;
    PostMessageW(WM_CLOSE, 0, 0);
}

void CPayDlg_web::SetWindowSize(const std::wstring& parameter) {
    std::optional<SIZE> size = ParseWindowSize(parameter);
    if (!size)
        return;
    const CDPI* dpi = m_pm.GetDPIObj();
    if (dpi != nullptr)
        size = dpi->Scale(*size);
    RECT current{};
    if (!DuiLib::GetWindowRect(m_hWnd, &current))
        return;
    if (current.right - current.left == size->cx && current.bottom - current.top == size->cy)
        return;
    const RECT moved = ResizeAroundCentre(current, *size);
    DuiLib::MoveWindow(m_hWnd, moved.left, moved.top, size->cx, size->cy, false);
}

void CPayDlg_web::OpenUrl(const std::wstring& address) {
    if (!IsOpenableWebAddress(address))
        return;
    if (m_settings.openAddress)
        m_settings.openAddress(m_hWnd, address);
}

void CPayDlg_web::OnWkeAlertBox(CWkeWebkitUI*, const wchar_t* message) {
    if (m_settings.showText)
        m_settings.showText(m_hWnd, message != nullptr ? message : L"", L"", kPlainOkBox);
}

bool CPayDlg_web::OnWkeNavigation(CWkeWebkitUI*, int, const wchar_t*) {
    return true;
}

wkeWebView CPayDlg_web::OnWkeCreateView(CWkeWebkitUI*, const wkeNewViewInfo*) {
    return nullptr;
}

void CPayDlg_web::OnWkeLoadingFinish(CWkeWebkitUI*, const wchar_t*, int result, const wchar_t*) {
    if (result == kLoadSucceeded)
        SendMessageW(WM_PAY_PAGE_SHOWN, 0, 0);
    else if (result == kLoadFailed)
        SendMessageW(WM_PAY_PAGE_FAILED, 0, 0);
}

std::optional<std::wstring> CPayDlg_web::OnWkeJsCall(CWkeWebkitUI* webkit, const wchar_t* text,
                                                     const wchar_t* param1, const wchar_t*) {
    if (!m_settings.trusted.PageMayCommand(webkit))
        return std::wstring();
    const std::wstring command = text != nullptr ? text : L"";
    const std::wstring parameter = param1 != nullptr ? param1 : L"";
    if (command == kSetWindowSize)
        SetWindowSize(parameter);
    else if (command == kOpenUrl)
        OpenUrl(parameter);
    else if (command == kPayResult && parameter == kPaidResult)
        ReportPaid();
    return std::wstring();
}

}  // namespace lumat::purchase
