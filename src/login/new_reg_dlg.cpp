/*
 * Runs the login dialog, which offers a login by SMS code and logins through the WeChat and QQ web
 * pages. The pure helpers at the top (signature, device id, token check and web-result evaluation)
 * take every input as a parameter. The dialog reads its API base, ids, clock, address opener and
 * message box from the settings it is given. Each server request goes through one waiting call
 * that is cancelled once the dialog starts closing. A successful login stores the token, account
 * name and login type and then closes the dialog with 1. Closing fades the window out in timer
 * steps and destroys it only when the last step is done.
 */
#include "login/new_reg_dlg.h"

#include <json/reader.h>
#include <json/value.h>

#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "account/login_state.h"
#include "account/machine_code.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "app/settings.h"
#include "app/system_info.h"
#include "browser/web_browser_dlg.h"
#include "browser/wke_callback.h"
#include "net/api_call.h"
#include "net/md5.h"
#include "platform/codepage.h"
#include "ui/message_dlg.h"
#include "ui/waited_request.h"

namespace lumat::login {

using namespace DuiLib;

namespace {

constexpr unsigned kInformationBox = 0x40;
constexpr unsigned kErrorBox = 0x10;
// Caption of the box that shows a refusal message sent by the server, as opposed to the language
// texts shown through ShowMessage.
constexpr wchar_t kRefusalCaption[] = L"提示";

// Controls of the layout.
constexpr wchar_t kPhoneEdit[] = L"userMobile";
constexpr wchar_t kCodeEdit[] = L"verifyCode";
// Disabled while the countdown runs; its text shows the seconds left and, once the countdown ends,
// the send-again text.
constexpr wchar_t kSendCodeButton[] = L"btnSendVeryfyCode";
constexpr wchar_t kSmsLoginButton[] = L"btnMobileLogin";
constexpr wchar_t kProtocolFrame[] = L"frame_protocol";

// Language keys.
constexpr wchar_t kInvalidMobile[] = L"InvalidMobile";
constexpr wchar_t kVerifySendByPhone[] = L"VerifySendByPhone";
constexpr wchar_t kVerifyCodeIsEmpty[] = L"VerifyCodeIsEmpty";
constexpr wchar_t kAuthorizationFailed[] = L"AuthorizationFailed";
constexpr wchar_t kCountdownText[] = L"CpatchaValidTime";
constexpr wchar_t kSendAgainText[] = L"SendCpatchaAgain";
constexpr wchar_t kWechatUser[] = L"WechatUser";

// The closing fade: 100 ms in five steps. Its timer id stays clear of the countdown's, of
// the window base's own fade and of the paint manager's control timers.
constexpr UINT_PTR kCloseFadeTimer = 0x0F11;
constexpr int kCloseFadeSteps = 5;
constexpr UINT kCloseFadeStepMs = 20;

// The countdown text: the language text with its one "%d" replaced by the seconds left.
// The text comes from a file, so it is never handed to printf as a format.
std::wstring CountdownText(const std::wstring& format, int seconds) {
    std::wstring out;
    bool filled = false;
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" that ends the text has no following character and is copied as it stands, as are
        // sequences such as "%s".
        if (format[i] == L'%' && i + 1 < format.size()) {
            if (format[i + 1] == L'%') {
                out += L'%';
                ++i;
                continue;
            }
            // Only the first "%d" is filled, so a format such as "%d s (100%%)" with 42 gives "42
            // s (100%)", while a second "%d" stays as literal text.
            if (format[i + 1] == L'd' && !filled) {
                out += std::to_wstring(seconds);
                filled = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// The path of a request's URL without its query, for the error log: the query carries the
// phone number and the code, which have no place in a log.
std::wstring PathOf(const wchar_t* format) {
    std::wstring path = format;
    // With no "?" the find gives npos and the whole format is kept.
    return path.substr(0, path.find(L'?'));
}

}  // namespace

// Hashes the decimal time, the phone converted to the ANSI code page and kSmsSignKey, in that
// order; with time 42 and phone "12345" the hashed text is "4212345" followed by the key. Any
// change of order or encoding changes the digest.
std::string SmsSignature(int64_t time, std::wstring_view phone) {
    const std::string text = std::to_string(time) + platform::WideToAnsi(phone) + kSmsSignKey;
    return net::Md5Hex(text);
}

std::wstring LoginDeviceId(int freeFiveDL, const std::wstring& installationGuid,
                           const std::wstring& machineUid) {
    // A freeFiveDL of 0 sends no device id at all; otherwise the installation GUID is preferred
    // and the machine UID is used only when that GUID is empty.
    if (freeFiveDL == 0)
        return std::wstring();
    return installationGuid.empty() ? machineUid : installationGuid;
}

bool IsUsableToken(std::wstring_view token) {
    // Rejects any character below 0x20 and DEL (0x7F); an empty token has none of them and passes.
    for (wchar_t c : token) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

WebLoginOutcome EvaluateWebLoginResult(const std::wstring& text, WebLoginKind kind,
                                       const std::wstring& wechatUserName) {
    WebLoginOutcome outcome;
    // Text that is empty or does not open with "{" is not parsed at all, and the outcome is
    // returned exactly as it was constructed.
    if (text.empty() || text.front() != L'{')
        return outcome;
    // The wide text is parsed as ANSI bytes, and each string read from it is turned back with
    // AnsiToWide.
    const std::string bytes = platform::WideToAnsi(text);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errors) ||
        !root.isObject())
        return outcome;

    // Any "result" other than 1 counts as a refusal, before the openid is even looked at.
    if (net::JsonUInt(root, "result") != 1) {
        outcome.kind = WebLoginOutcome::Kind::Refused;
        return outcome;
    }
    outcome.token = platform::AnsiToWide(net::JsonBytes(root, "openid"));
    // A token with control characters becomes a refusal flagged as unusable, and it is cleared so
    // it cannot reach the caller. The account name is still empty at this point.
    if (!IsUsableToken(outcome.token)) {
        outcome.kind = WebLoginOutcome::Kind::Refused;
        outcome.unusableToken = true;
        outcome.token.clear();
        return outcome;
    }
    outcome.kind = WebLoginOutcome::Kind::LoggedIn;
    outcome.accountName = platform::AnsiToWide(net::JsonBytes(root, "nickname"));
    // A QQ login keeps an empty nickname as it is; only a WeChat login falls back to the given
    // user name.
    if (kind == WebLoginKind::QQ) {
        outcome.loginType = account::kLoginQq;
    } else {
        outcome.loginType = account::kLoginWeChat;
        if (outcome.accountName.empty())
            outcome.accountName = wechatUserName;
    }
    return outcome;
}

NewRegDlgSettings NewRegDlgSettings::FromConfiguration() {
    NewRegDlgSettings settings;
    const app::OemConfig oem = app::OemConfig::Current();
    settings.apiBase = net::ApiBaseUrl();
    settings.caFile = net::DefaultCaFile();
    settings.adId = app::TakeOrDeriveAdId(false);
    settings.partnerId = oem.partnerId;
    settings.deviceId =
        LoginDeviceId(oem.freeFiveDL, app::ReadInstallationGuid(), account::MachineUid());
    settings.oemFile = app::OemConfig::DefaultPath();
    // Wall-clock seconds. RequestCode signs this value and sends the same value with the request.
    settings.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    settings.openAddress = app::OpenWebAddress;
    settings.showText = ui::ShowMessageBox;
    return settings;
}

CNewRegDlg::CNewRegDlg(NewRegDlgSettings settings)
    : CPlainDialog(kNewRegLayout), m_settings(std::move(settings)) {}

CNewRegDlg::~CNewRegDlg() = default;

void CNewRegDlg::InitWindow() {
    EnableShadow(true);
}

void CNewRegDlg::OnWindowInit() {
    // The partner may change its mind between two logins, so the switch is read afresh.
    const bool showProtocol = app::OemConfig::ReadShowProtocol(m_settings.oemFile) != 0;
    ShowWindow(kProtocolFrame, showProtocol);
}

void CNewRegDlg::OnClick(TNotifyUI& msg) {
    // A dialog that fades out starts nothing more.
    if (msg.pSender == nullptr || m_fadeStep >= 0)
        return;
    const CStdString name = msg.pSender->GetName();
    // Buttons are matched by their literal layout names, and any name not listed here goes to the
    // base handler.
    if (name == L"btnSendVeryfyCode")
        RequestCode();
    else if (name == L"btnMobileLogin")
        SmsLogin();
    else if (name == L"btnWeChat")
        WebLogin(WebLoginKind::WeChat);
    else if (name == L"btnQQ")
        WebLogin(WebLoginKind::QQ);
    else if (name == L"btn_service_protocol")
        m_settings.openAddress(m_hWnd, m_settings.apiBase + kServiceProtocolPath);
    else if (name == L"btn_secret_protocol")
        m_settings.openAddress(m_hWnd, m_settings.apiBase + kSecretProtocolPath);
    else
        CPlainDialog::OnClick(msg);  // btnClose
}

// The format serves only to name the request in the log, with its query cut off by PathOf. Passing
// m_closing lets a close end the wait. Every caller returns silently on an empty reply or a reply
// without a code.
std::optional<net::ApiReply> CNewRegDlg::Request(const wchar_t* format, std::wstring url) {
    net::ApiCall call;
    call.url = std::move(url);
    call.caFile = m_settings.caFile;
    return ui::CallApiWhileWaiting(m_hWnd, std::move(call), m_closing, L"Login", PathOf(format));
}

void CNewRegDlg::RequestCode() {
    // Stored before it is checked, so SmsLogin later uses the number the last code request read,
    // even an invalid one.
    m_phone = GetDlgItemTextW(kPhoneEdit);
    // Only the length is checked here; the characters are not.
    if (m_phone.size() != kPhoneChars) {
        app::ShowMessage(kInvalidMobile, m_hWnd, kInformationBox);
        SetFocus(kPhoneEdit);
        return;
    }
    const int64_t time = m_settings.now();
    const std::wstring sign = platform::AnsiToWide(SmsSignature(time, m_phone));
    const std::optional<net::ApiReply> reply =
        Request(net::kSendSmsFormat,
                m_settings.apiBase + net::FormatUrl(net::kSendSmsFormat,
                                                    {m_phone, static_cast<long long>(time), sign}));
    if (!reply || !reply->hasCode())
        return;
    if (reply->code() != 1) {
        ShowServerRefusal(reply->Message());
        return;
    }
    app::ShowMessage(kVerifySendByPhone, m_hWnd, kInformationBox);
    // The message box is modal, and the window may be gone once it returns. Nothing may touch the
    // controls or set a timer after that.
    if (!IsWindow())
        return;
    EnableWindow(kSendCodeButton, false);
    m_countdown = kCodeCountdownSeconds;
    // OnDestroy kills this timer through m_timerId, which is why the return value is kept.
    m_timerId = DuiLib::SetTimer(m_hWnd, kCountdownTimerId, m_settings.countdownStepMs);
    EnableWindow(kSmsLoginButton, true);
}

void CNewRegDlg::OnCountdownStep() {
    // A tick that arrives after the count has reached 0 only stops the timer.
    if (m_countdown <= 0) {
        DuiLib::KillTimer(m_hWnd, kCountdownTimerId);
        m_timerId = 0;
        return;
    }
    SetDlgItemTextW(kSendCodeButton, CountdownText(app::Text(kCountdownText), m_countdown).c_str());
    --m_countdown;
    // With a start of 3, the ticks show 3, 2 and 1. Right after showing 1, the count reaches 0,
    // the timer stops and the button comes back with the send-again text.
    if (m_countdown == 0) {
        DuiLib::KillTimer(m_hWnd, kCountdownTimerId);
        m_timerId = 0;
        EnableWindow(kSendCodeButton, true);
        SetDlgItemTextW(kSendCodeButton, app::Text(kSendAgainText).c_str());
    }
}

void CNewRegDlg::SmsLogin() {
    const std::wstring code = GetDlgItemTextW(kCodeEdit);
    if (code.empty()) {
        app::ShowMessage(kVerifyCodeIsEmpty, m_hWnd, kInformationBox);
        return;
    }
    // The number the code was sent to, whatever the edit holds now.
    const std::optional<net::ApiReply> reply =
        Request(net::kSmsLoginFormat,
                m_settings.apiBase + net::FormatUrl(net::kSmsLoginFormat,
                                                    {m_phone, code, m_settings.adId,
                                                     m_settings.partnerId, m_settings.deviceId}));
    if (!reply || !reply->hasCode())
        return;
    if (reply->code() != 1) {
        ShowServerRefusal(reply->Message());
        return;
    }
    // The "jwt" field of the reply's data, converted from ANSI to wide text.
    std::wstring token = platform::AnsiToWide(reply->DataBytes("jwt"));
    if (!IsUsableToken(token)) {
        // The token would go into a header line of every later request.
        app::ErrorLog(L"Login: the SMS login answered with a token holding control characters");
        app::ShowMessage(kAuthorizationFailed, m_hWnd, kErrorBox);
        return;
    }
    // The phone number serves as the account name of an SMS login.
    CloseWithLogin(std::move(token), m_phone, account::kLoginSms);
}

void CNewRegDlg::WebLogin(WebLoginKind kind) {
    const bool wechat = kind == WebLoginKind::WeChat;
    const std::wstring url =
        m_settings.apiBase +
        net::FormatUrl(wechat ? kWeChatLoginFormat : kQqLoginFormat,
                       {m_settings.adId, m_settings.partnerId, m_settings.deviceId});
    // Only the store API's own pages may hand a login back: the authorisation sites the
    // login page leads through, and anything they link to, are not trusted with it.
    browser::CWebBrowserDlg web(url, browser::TrustedOrigins(std::wstring(), m_settings.apiBase));
    if (web.Create(m_hWnd, wechat ? L"WeChat" : L"QQ", ui::kMessageBoxStyle, 0) == nullptr)
        return;
    web.SetCaption(app::Text(wechat ? L"WeChatLogin" : L"QQLogin").c_str());
    // The browser dialog is modal and lives on the stack, so its result text is read before it
    // goes out of scope.
    web.ShowModal();
    const std::wstring result = web.ResultText();
    if (!IsWindow())
        return;  // the program is closing

    // An Ignored outcome shows nothing. A refusal shows the authorisation-failed box, and a
    // flagged token is also logged.
    const WebLoginOutcome outcome = EvaluateWebLoginResult(result, kind, app::Text(kWechatUser));
    switch (outcome.kind) {
        case WebLoginOutcome::Kind::Ignored:
            return;
        case WebLoginOutcome::Kind::Refused:
            if (outcome.unusableToken)
                app::ErrorLog(L"Login: a web login handed back a token holding control characters");
            app::ShowMessage(kAuthorizationFailed, m_hWnd, kErrorBox);
            return;
        case WebLoginOutcome::Kind::LoggedIn:
            m_token = outcome.token;
            m_accountName = outcome.accountName;
            m_loginType = outcome.loginType;
            // A login page that reports success without an openid leaves the user here.
            if (!m_token.empty())
                Close(1);
            return;
    }
}

void CNewRegDlg::CloseWithLogin(std::wstring token, std::wstring accountName, uint32_t loginType) {
    // Stored before Close, so the values are in place when the dialog's creator reads them after
    // the dialog ends.
    m_token = std::move(token);
    m_accountName = std::move(accountName);
    m_loginType = loginType;
    Close(1);
}

void CNewRegDlg::ShowServerRefusal(const std::wstring& text) {
    m_settings.showText(m_hWnd, text, kRefusalCaption, kErrorBox);
}

LRESULT CNewRegDlg::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    // Marked handled so the base close does not run; the fade timer destroys the window instead.
    bHandled = true;
    // Cancelled before the fade check, so a second close still ends any request that is waiting.
    m_closing.Cancel();
    if (m_fadeStep >= 0)
        return 0;  // already fading out
    // A non-negative m_fadeStep marks a running fade, which also makes OnClick ignore further
    // clicks.
    m_fadeStep = 0;
    DuiLib::SetTimer(m_hWnd, kCloseFadeTimer, kCloseFadeStepMs);
    return 0;
}

LRESULT CNewRegDlg::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // Cancelled again for a window destroyed without going through OnClose, and the countdown
    // timer is stopped if it is still running.
    m_closing.Cancel();
    if (m_timerId != 0) {
        DuiLib::KillTimer(m_hWnd, m_timerId);
        m_timerId = 0;
    }
    return CPlainDialog::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CNewRegDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (uMsg == WM_TIMER && wParam == kCountdownTimerId) {
        bHandled = true;
        OnCountdownStep();
        return 0;
    }
    // A fade-timer message that arrives while no fade is running goes on to the base handler.
    if (uMsg == WM_TIMER && wParam == kCloseFadeTimer && m_fadeStep >= 0) {
        bHandled = true;
        ++m_fadeStep;
        // Step 1 gives 255*4/5 = 204, then 153, 102, 51 and, at step 5, 0. The clamp keeps a step
        // past the last one from giving a negative opacity.
        const int opacity = 255 * (kCloseFadeSteps - m_fadeStep) / kCloseFadeSteps;
        SetWindowOpacity(m_hWnd, static_cast<BYTE>(opacity < 0 ? 0 : opacity));
        if (m_fadeStep >= kCloseFadeSteps) {
            DuiLib::KillTimer(m_hWnd, kCloseFadeTimer);
            // The window is hidden first, so the now transparent window is not shown again while
            // it is destroyed.
            DuiLib::ShowWindow(m_hWnd, SW_HIDE);
            DuiLib::DestroyWindow(m_hWnd);
        }
        return 0;
    }
    return CPlainDialog::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

}  // namespace lumat::login
