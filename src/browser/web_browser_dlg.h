#pragma once

// A small modal window that shows one web page: the feedback page, and the store's WeChat
// and QQ login pages. A page can hand one result back: whatever it sends through
// window.wke.call becomes the result text, and a text starting with "{" (a JSON object)
// closes the window too. Only a page of the client web server or the store API server may
// do so, judged as the main window judges commands (TrustedOrigins): the document the view
// committed last must have one of their origins. A login result is a login, and the pages
// on the way to it (the WeChat and QQ authorisation sites, anything they link to) must not
// be able to hand one back, not even while a trusted page is loading to replace them.
//
// The opener creates the window (owner, title and style of its choice), sets the caption
// with SetCaption, runs it with ShowModal, reads ResultText() and deletes the dialog: the
// dialog never deletes itself, and the result text outlives the window.

#include <string>

#include "browser/wke_callback.h"
#include "uilib/uilib.h"

namespace lumat::browser {

inline constexpr wchar_t kWebBrowserLayout[] = L"dlg_webbrowser.xml";

class CWebBrowserDlg : public DuiLib::WindowImplBase, public DuiLib::IWkeCallback {
  public:
    // Results are taken from pages of the servers of servers.ini.
    explicit CWebBrowserDlg(std::wstring startUrl);
    // Results are taken from pages of these origins.
    CWebBrowserDlg(std::wstring startUrl, TrustedOrigins trusted);

    // Sets the text of the "caption" label; nothing happens for a null text or a layout
    // without the label.
    void SetCaption(const wchar_t* text);
    // The last text a page sent (empty when none did).
    const std::wstring& ResultText() const { return m_resultText; }
    const std::wstring& StartUrl() const { return m_startUrl; }

    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;

    // ---- IWkeCallback ----
    void OnWkeTitleChanged(DuiLib::CWkeWebkitUI* webkit, const wchar_t* title) override;
    void OnWkeURLChanged(DuiLib::CWkeWebkitUI* webkit, const wchar_t* url) override;
    void OnWkeAlertBox(DuiLib::CWkeWebkitUI* webkit, const wchar_t* message) override;
    bool OnWkeNavigation(DuiLib::CWkeWebkitUI* webkit, int navigationType,
                         const wchar_t* url) override;
    // Pages get no new windows.
    wkeWebView OnWkeCreateView(DuiLib::CWkeWebkitUI* webkit, const wkeNewViewInfo* info) override;
    // A failed load shows the error page.
    void OnWkeLoadingFinish(DuiLib::CWkeWebkitUI* webkit, const wchar_t* url, int result,
                            const wchar_t* failedReason) override;
    // From a trusted page: keeps the text as the result, and a text starting with "{" also
    // closes the window; the page gets an empty text back. Any other page's text is
    // dropped and the page gets no reply.
    std::optional<std::wstring> OnWkeJsCall(DuiLib::CWkeWebkitUI* webkit, const wchar_t* text,
                                            const wchar_t* param1, const wchar_t* param2) override;

  protected:
    const wchar_t* GetFrameClassName() const override;
    UINT GetClassStyle() const override { return 0x080B; }
    DuiLib::CStdString GetLayoutFile() const override { return kWebBrowserLayout; }
    void OnClick(DuiLib::TNotifyUI& msg) override;
    // A close request fades the window out over 100 ms, then destroys it.
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    // The primary monitor's DPI; tests give another.
    virtual int MonitorDpi() const;

  private:
    void ShowPage(int item);

    std::wstring m_startUrl;
    TrustedOrigins m_trusted;
    std::wstring m_resultText;
    DuiLib::CTabLayoutUI* m_step = nullptr;
    DuiLib::CWkeWebkitUI* m_browser = nullptr;
    int m_fadeStep = -1;  // -1: not closing
};

}  // namespace lumat::browser
