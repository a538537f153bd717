#pragma once

// The browser control of the layouts (<WkeWebkit name="..."/>) and the callback interface
// through which a window hears its pages. The engine that shows the pages plugs in through
// IWkeViewHost; until one is installed a control has no view and shows nothing.

#include <optional>
#include <string>

#include "uilib/ui_control.h"

// The engine's handles, declared as the engine's C interface declares them (engine/wke.h),
// so that both headers can meet in one file without the library depending on the engine.
typedef struct wkeWebViewObject* wkeWebView;
struct wkeNewViewInfo;

namespace DuiLib {

class CWkeWebkitUI;

// A window derives from this, overrides what it needs and hands itself to SetWkeCallback.
// Every operation has a default; all run on the main thread.
class IWkeCallback {
  public:
    virtual ~IWkeCallback() = default;
    virtual void OnWkeTitleChanged(CWkeWebkitUI* webkit, const wchar_t* title) {
        (void)webkit, (void)title;
    }
    virtual void OnWkeURLChanged(CWkeWebkitUI* webkit, const wchar_t* url) {
        (void)webkit, (void)url;
    }
    virtual void OnWkeAlertBox(CWkeWebkitUI* webkit, const wchar_t* message) {
        (void)webkit, (void)message;
    }
    // True lets the navigation go on.
    virtual bool OnWkeNavigation(CWkeWebkitUI* webkit, int navigationType, const wchar_t* url) {
        (void)webkit, (void)navigationType, (void)url;
        return true;
    }
    // The view for a page's new window, or null for none.
    virtual wkeWebView OnWkeCreateView(CWkeWebkitUI* webkit, const wkeNewViewInfo* info) {
        (void)webkit, (void)info;
        return nullptr;
    }
    virtual void OnWkeDocumentReady(CWkeWebkitUI* webkit) { (void)webkit; }
    // result 1: the load failed; any other value: it did not.
    virtual void OnWkeLoadingFinish(CWkeWebkitUI* webkit, const wchar_t* url, int result,
                                    const wchar_t* failedReason) {
        (void)webkit, (void)url, (void)result, (void)failedReason;
    }
    // The page sent text; the reply goes back to the page (none: nothing is returned).
    virtual std::optional<std::wstring> OnWkeJsCall(CWkeWebkitUI* webkit, const wchar_t* text,
                                                    const wchar_t* param1, const wchar_t* param2) {
        (void)webkit, (void)text, (void)param1, (void)param2;
        return std::nullopt;
    }
    virtual bool OnWkeDownload(CWkeWebkitUI* webkit, const char* url) {
        (void)webkit, (void)url;
        return false;
    }
};

// The engine side of the browser control, installed once after the engine is loaded. The
// host raises every IWkeCallback operation of a view on the callback its control holds at
// that moment (none: the event is dropped), always on the main thread.
class IWkeViewHost {
  public:
    virtual ~IWkeViewHost() = default;
    // Makes the view of a control and gives the widget that shows it.
    virtual wkeWebView CreateView(CWkeWebkitUI* control, GtkWidget** widget) = 0;
    // The control is going away: no event of the view reaches it from now on.
    virtual void DestroyView(wkeWebView view) = 0;
    virtual void Navigate(wkeWebView view, const std::wstring& url) = 0;
    virtual void Back(wkeWebView view) = 0;
    virtual void Forward(wkeWebView view) = 0;
    virtual void Reload(wkeWebView view) = 0;
    // The address the view shows or has started to load (a new load changes it before its
    // document replaces the old one).
    virtual std::wstring GetURL(wkeWebView view) {
        (void)view;
        return {};
    }
    // The address of the document the view committed last, as the engine recorded it at the
    // commit; empty before the first commit. OnWkeJsCall is raised only for calls from that
    // document, so this is what decides whether a call may command the window.
    virtual std::wstring GetCommittedURL(wkeWebView view) {
        (void)view;
        return {};
    }
    // The committed address of the last document that finished parsing in the view (the
    // moment its OnWkeDocumentReady is raised); empty before the first.
    virtual std::wstring GetReadyDocumentURL(wkeWebView view) {
        (void)view;
        return {};
    }
};

// Installs the engine side (null removes it; existing views stay until their controls go).
void SetWkeViewHost(IWkeViewHost* host);
IWkeViewHost* GetWkeViewHost();

class CWkeWebkitUI : public CControlUI {
  public:
    // The browser control a layout control is, or null for any other control (or null).
    static CWkeWebkitUI* FromControl(CControlUI* control);

    ~CWkeWebkitUI() override;
    const wchar_t* GetClass() const override { return L"WkeWebkitUI"; }
    void* GetInterface(const wchar_t* name) override;
    bool TakesMouse() const override { return true; }

    void SetWkeCallback(IWkeCallback* callback) { m_callback = callback; }
    IWkeCallback* GetWkeCallback() const { return m_callback; }
    // The engine's view, made on first need; null while no engine is installed.
    wkeWebView GetWebView();
    // Loads a page; the address is kept (GetURL) even while there is no view.
    void Navigate(const wchar_t* url);
    void Back();
    void Forward();
    void Reload();
    // The address last given to Navigate.
    CStdString GetURL() const { return m_url; }
    // What the engine says the page is: IWkeViewHost::GetURL, GetCommittedURL and
    // GetReadyDocumentURL of the view; empty while there is no view.
    std::wstring GetPageURL() const;
    std::wstring GetCommittedURL() const;
    std::wstring GetReadyDocumentURL() const;

  private:
    bool EnsureView();
    IWkeCallback* m_callback = nullptr;
    wkeWebView m_view = nullptr;
    IWkeViewHost* m_host = nullptr;
    CStdString m_url;
};

}  // namespace DuiLib
