#pragma once

// What the browser GUI tests share: loopback page servers (plain and TLS), a window with one
// browser control, and the page-side helper that sends texts through window.wke.call and
// shows the reply in the page's title, so a test can wait for a command to have been
// handled.

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "uilib/uilib.h"

namespace lumat::test {

// A server on 127.0.0.1 running on its own thread until destroyed.
class PageServer {
  public:
    // port 0: any free port. With a certificate and key the server speaks TLS.
    explicit PageServer(int port = 0, const std::string& certFile = "",
                        const std::string& keyFile = "");
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    httplib::Server& http() { return *server_; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (https with TLS).
    std::wstring Base() const;
    std::wstring Url(const std::wstring& path) const { return Base() + path; }
    // Serves a page made by PageHtml at the path.
    void Page(const std::string& path, const std::string& title, const std::string& body = "");
    void Stop();

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
};

// An HTML page with the helper
//   send(text, tag): window.wke.call(text), then document.title = "done:<tag>:<reply>"
//   ("fail:<tag>" when the call is refused); the reply is written as JSON (null, "text").
std::string PageHtml(const std::string& title, const std::string& body = "");

// A JavaScript string literal holding the text.
std::wstring JsQuote(const std::wstring& text);

// A free loopback port that nothing listens on (taken and released).
int ClosedPort();

// A window whose layout is one browser control "web" filling it. Custom messages (numbers
// from 9000 up) are handed to onMessage.
class PageWindow : public DuiLib::WindowImplBase {
  public:
    HWND Open();
    DuiLib::CWkeWebkitUI* Web();
    std::function<void(UINT, WPARAM, LPARAM)> onMessage;

  protected:
    const wchar_t* GetFrameClassName() const override { return L"LumatBrowserTestWindow"; }
    DuiLib::CStdString GetLayoutFile() const override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
};

// The page title of a control's view, through the engine.
std::wstring PageTitle(DuiLib::CWkeWebkitUI* web);
// Runs a script in the page (the engine waits for its answer).
void RunScript(DuiLib::CWkeWebkitUI* web, const std::wstring& script);
// Runs send(text, tag) in the page and waits until the page reports the reply; returns the
// reply as the page wrote it ("null", "\"\"") or "fail" / "timeout".
std::wstring SendFromPage(DuiLib::CWkeWebkitUI* web, const std::wstring& text,
                          int timeoutMs = 5000);

}  // namespace lumat::test
