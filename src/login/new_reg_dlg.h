#pragma once

// The login dialog. The user logs in with a code sent by SMS to a mobile phone, or through
// the store's WeChat or QQ authorisation page shown in the web browser dialog. The dialog
// keeps nothing: once it has closed, its opener reads Token(), AccountName() and
// LoginType() and, when the token is not empty, saves the login.
//
// Every request runs while the dialog waits on the window thread (DuiLib::RunWhileWaiting):
// the dialog keeps painting and its countdown keeps ticking, its input is held, and closing
// it calls the request off at once. A request that gets no usable answer shows nothing to
// the user (the user may simply click again) and leaves a line in the error log.
//
// The opener creates it with the settings of the running client, runs it with
// RunModal(owner, style, exStyle), reads the results and deletes it: the dialog never
// deletes itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/api_call.h"
#include "platform/cancel.h"
#include "ui/plain_dialog.h"

namespace lumat::login {

inline constexpr wchar_t kNewRegLayout[] = L"dlg_reg";

// The key appended to the SMS code request's signature.
inline constexpr char kSmsSignKey[] = "N4K8T2QZ";
// Seconds from a sent code until another may be requested.
inline constexpr int kCodeCountdownSeconds = 120;
// The countdown's timer, and the period of one of its steps.
inline constexpr UINT_PTR kCountdownTimerId = 1;
inline constexpr UINT kCountdownStepMs = 1000;
// The exact length of a phone number the dialog sends a code to.
inline constexpr size_t kPhoneChars = 11;

// The web login pages and the agreement pages, on the store API server.
inline constexpr wchar_t kWeChatLoginFormat[] =
    L"/index/index/offiaccountLogin.html?p=2&appid=2002&adid=%s&partner_id=%s&machine_code=%s";
inline constexpr wchar_t kQqLoginFormat[] =
    L"/index/index/qqlogin.html?p=2&appid=2002&adid=%s&partner_id=%s&machine_code=%s";
inline constexpr wchar_t kServiceProtocolPath[] = L"/help/8.html";
inline constexpr wchar_t kSecretProtocolPath[] = L"/help/6.html";

// The signature of an SMS code request: the MD5 (32 lower-case digits) of the time in
// decimal, the phone number and kSmsSignKey, one after the other, in CP936.
std::string SmsSignature(int64_t time, std::wstring_view phone);

// The value every login request sends as machine_code. With the partner's free-download
// switch (FreeFiveDL) at 0 it is empty; otherwise the installation GUID, or the machine
// code when there is no GUID.
std::wstring LoginDeviceId(int freeFiveDL, const std::wstring& installationGuid,
                           const std::wstring& machineUid);

// Whether a token received from the store may be kept: it is sent back in a header line,
// so a token holding a control character (a line break above all) is refused.
bool IsUsableToken(std::wstring_view token);

enum class WebLoginKind { WeChat, QQ };

// What a web login page's result text means.
struct WebLoginOutcome {
    enum class Kind {
        Ignored,   // empty, not a JSON object, or unparsable: nothing happens
        Refused,   // result not 1, or a token that cannot be kept: "AuthorizationFailed"
        LoggedIn,  // the fields below are the login; it closes the dialog only with a token
    };
    Kind kind = Kind::Ignored;
    std::wstring token;
    std::wstring accountName;
    uint32_t loginType = 0;
    bool unusableToken = false;  // refused for the control characters of its openid
};

// Evaluates a web login result: a JSON object whose result 1 means a login with the token
// in openid and the account name in nickname. A WeChat login without a nickname gets
// wechatUserName (the language text "WechatUser"); a QQ login keeps its empty name.
WebLoginOutcome EvaluateWebLoginResult(const std::wstring& text, WebLoginKind kind,
                                       const std::wstring& wechatUserName);

// What the dialog works with. FromConfiguration gives the running client's values; tests
// give their own servers, clock and hands.
struct NewRegDlgSettings {
    std::wstring apiBase;  // "https://host[:port]" of the store API
    std::filesystem::path caFile;
    std::wstring adId;
    std::wstring partnerId;
    std::wstring deviceId;
    // oem.ini: show_protocol is read from it each time the dialog opens.
    std::filesystem::path oemFile;

    // Seconds since 1970, for the SMS code request's signature.
    std::function<int64_t()> now;
    // The period of one countdown step.
    UINT countdownStepMs = kCountdownStepMs;
    // Opens an agreement page in the user's browser.
    std::function<void(HWND owner, const std::wstring& address)> openAddress;
    // Shows a server's own text in a message box with the given caption and kind.
    std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption,
                      unsigned kind)>
        showText;

    static NewRegDlgSettings FromConfiguration();
};

class CNewRegDlg : public ui::CPlainDialog {
  public:
    explicit CNewRegDlg(NewRegDlgSettings settings = NewRegDlgSettings::FromConfiguration());
    ~CNewRegDlg() override;
    CNewRegDlg(const CNewRegDlg&) = delete;
    CNewRegDlg& operator=(const CNewRegDlg&) = delete;

    // Results, read after the modal run: empty token unless a login succeeded.
    const std::wstring& Token() const { return m_token; }
    const std::wstring& AccountName() const { return m_accountName; }
    // account::kLoginSms, kLoginQq or kLoginWeChat; 0 until a login succeeded.
    uint32_t LoginType() const { return m_loginType; }

    // The phone number the last code was requested for, and the seconds left before the
    // next may be requested.
    const std::wstring& Phone() const { return m_phone; }
    int Countdown() const { return m_countdown; }
    const std::wstring& DeviceId() const { return m_settings.deviceId; }

  protected:
    void InitWindow() override;
    void OnWindowInit() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    // Closing fades the window out over 100 ms, then destroys it; a request still running
    // is called off at once.
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  private:
    // Runs one GET while the dialog waits. Nothing when it was called off or the dialog is
    // closing; a reply without a usable answer is written to the error log under the
    // path of format.
    std::optional<net::ApiReply> Request(const wchar_t* format, std::wstring url);
    void RequestCode();
    void SmsLogin();
    void WebLogin(WebLoginKind kind);
    void OnCountdownStep();
    void CloseWithLogin(std::wstring token, std::wstring accountName, uint32_t loginType);
    void ShowServerRefusal(const std::wstring& text);

    NewRegDlgSettings m_settings;
    std::wstring m_token;
    std::wstring m_accountName;
    uint32_t m_loginType = 0;
    std::wstring m_phone;
    int m_countdown = 0;
    UINT_PTR m_timerId = 0;
    int m_fadeStep = -1;  // -1: not closing
    // Cancelled when the dialog closes: ends the request that runs then.
    platform::CancelSource m_closing;
};

}  // namespace lumat::login
