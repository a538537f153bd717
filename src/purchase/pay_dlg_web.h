#pragma once

// The membership purchase window: the store's payment page in a browser control. The page
// sets the window's size, may open links in the user's browser and reports a completed
// payment; the partner SDK's page hands orders to the SDK through the script function
// "Pay360LY" and the SDK reports completion through the status callback (pay_sdk.h).
//
// Page commands ("SetWindowSize", "OpenURL", "PayResult") are honoured only from a page
// of the store's own origins (browser::TrustedOrigins), judged from the document the
// engine committed last, as the main window judges its commands: a payment report is money
// the user believes spent, and the pages the payment page links to must not fake one. An
// order through "Pay360LY" is held to the same rule: a call from any other document places
// no order and gets the empty text, as an order the SDK did not take does.
//
// The opener creates the dialog, runs it with RunModal(owner, style, exStyle), reads
// PaySucceeded() and deletes it: the dialog never deletes itself.

#include <functional>
#include <optional>
#include <string>

#include "browser/wke_callback.h"
#include "ui/plain_dialog.h"
#include "uilib/wke_webkit.h"

namespace lumat::purchase {

inline constexpr wchar_t kPayLayout[] = L"dlg_pay_buy_web";
// The payment pages on the client web server: the partner SDK's page when the SDK is
// loaded, the store's own page otherwise.
inline constexpr wchar_t kPayPageFormat[] = L"/pay/index.html?user_id=%s&adid=%s&partner_id=%s";
inline constexpr wchar_t kPay360PageFormat[] =
    L"/client_pay_ly_360/index.html?user_id=%s&adid=%s&partner_id=%s";
// The script function the partner page places its orders through.
inline constexpr char kPay360FunctionName[] = "Pay360LY";

// The width and height a "SetWindowSize" parameter names: a decimal integer, exactly one
// separator character of any kind, and another decimal integer ("800,600", "800 600",
// "800x600"). Nothing for a parameter without both numbers or without the separator, and
// for a size that is not positive: such a window could not be used or closed.
std::optional<SIZE> ParseWindowSize(const std::wstring& parameter);

// Where a window of `current` size must go to take the new size with its centre kept:
// the halves of the change truncated toward zero, as integer division does.
RECT ResizeAroundCentre(const RECT& current, SIZE size);

// Whether "OpenURL" may hand the address to the desktop: only web addresses (http and
// https). A file, a script or a program's own scheme is never opened from a page.
bool IsOpenableWebAddress(const std::wstring& address);

// What the dialog works with. FromConfiguration gives the running client's values; tests
// give their own servers and hands.
struct PayDlgSettings {
    std::wstring storeBase;  // "http://host[:port]" of the client web server
    browser::TrustedOrigins trusted;
    std::wstring userIdText;  // the logged-in user's id, empty when nobody is
    std::wstring adId;        // the registry value AdId, read, never derived
    std::wstring partnerId;   // the OEM partner id
    // Whether the partner SDK is loaded; the SDK state when not given.
    std::function<bool()> sdkLoaded;
    // The primary monitor's DPI, which the page's zoom follows.
    std::function<int()> monitorDpi;
    // Opens a web address in the user's browser.
    std::function<void(HWND owner, const std::wstring& address)> openAddress;
    // Shows a page's alert text.
    std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption,
                      unsigned kind)>
        showText;

    static PayDlgSettings FromConfiguration();
};

// The payment page's address for the settings and whether the SDK is loaded; the values
// are escaped into the query.
std::wstring PayPageUrl(const PayDlgSettings& settings, bool sdkLoaded);

class CPayDlg_web : public ui::CPlainDialog, public DuiLib::IWkeCallback {
  public:
    explicit CPayDlg_web(PayDlgSettings settings = PayDlgSettings::FromConfiguration());
    ~CPayDlg_web() override;
    CPayDlg_web(const CPayDlg_web&) = delete;
    CPayDlg_web& operator=(const CPayDlg_web&) = delete;

    // Whether the page or the SDK reported a completed payment; read after the modal run.
    bool PaySucceeded() const { return m_paySucceeded; }
    // The address the last page set-up navigated to (empty before the first).
    const std::wstring& PageUrl() const { return m_pageUrl; }

    // ---- IWkeCallback ----
    void OnWkeAlertBox(DuiLib::CWkeWebkitUI* webkit, const wchar_t* message) override;
    bool OnWkeNavigation(DuiLib::CWkeWebkitUI* webkit, int navigationType,
                         const wchar_t* url) override;
    wkeWebView OnWkeCreateView(DuiLib::CWkeWebkitUI* webkit, const wkeNewViewInfo* info) override;
    void OnWkeLoadingFinish(DuiLib::CWkeWebkitUI* webkit, const wchar_t* url, int result,
                            const wchar_t* failedReason) override;
    // The page commands, from a trusted page only; the page always gets the empty text.
    std::optional<std::wstring> OnWkeJsCall(DuiLib::CWkeWebkitUI* webkit, const wchar_t* text,
                                            const wchar_t* param1, const wchar_t* param2) override;

  protected:
    void InitWindow() override;
    void OnWindowInit() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  private:
    // Attaches the view, zooms it, binds "Pay360LY" and loads the payment page.
    void SetUpPage();
    void ShowFrame(const wchar_t* shown);
    void SetWindowSize(const std::wstring& parameter);
    void OpenUrl(const std::wstring& address);
    void ReportPaid();

    PayDlgSettings m_settings;
    DuiLib::CWkeWebkitUI* m_webView = nullptr;
    // The control's engine view, once set up; "Pay360LY" judges its calls by this dialog's
    // trusted origins while the window exists.
    wkeWebView m_view = nullptr;
    bool m_paySucceeded = false;
    std::wstring m_pageUrl;
};

// Makes the SDK's statuses 20 and 30 show the "360PayStatus2030" box: from the
// user-interface thread at once, from any other thread by handing the box to the
// user-interface thread through the payment window and waiting for the user's answer.
// Idempotent; the payment dialog installs it when it is first created.
void InstallPayStatusBox();

}  // namespace lumat::purchase
