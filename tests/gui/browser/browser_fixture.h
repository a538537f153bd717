#pragma once

// What the browser GUI tests share: loopback page servers (plain and TLS), a window with one
// browser control, and the page-side helper that sends texts through window.wke.call and
// shows the reply in the page's title, so a test can wait for a command to have been
// handled.

#include <httplib.h>

#include <atomic>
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
    // Plain HTTP on any free port of another loopback address ("127.0.0.2"): a site of
    // its own origin.
    explicit PageServer(const std::string& host);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    httplib::Server& http() { return *server_; }
    int port() const { return port_; }
    // "http://<host>:<port>" (https with TLS).
    std::wstring Base() const;
    std::wstring Url(const std::wstring& path) const { return Base() + path; }
    // Serves a page made by PageHtml at the path.
    void Page(const std::string& path, const std::string& title, const std::string& body = "");
    void Stop();

  private:
    void Start(const std::string& host, int port);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    bool tls_ = false;
};

// An answer that a server holds back for a while (a store that answers slowly); the flags
// tell the test when it began to hold and when it let go. The server thread shares it and
// may outlive the test body.
struct HeldAnswer {
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
};
std::shared_ptr<HeldAnswer> ServeHeld(PageServer& server, const std::string& path,
                                      const std::string& html, int holdMs = 2500);

// A page that sends `text` through window.wke.call every 100 ms and writes the number of
// its calls that came back, accepted or refused, into its title as "<title> settled:<n>",
// so that a test can tell it kept calling (CallsSettled). With stopReady it keeps every
// DOMContentLoaded listener of the document from hearing the event. `script` runs after.
std::string CallingPage(const std::string& title, const std::string& text, bool stopReady,
                        const std::string& script = "");
int CallsSettled(DuiLib::CWkeWebkitUI* web);

// Clicks the middle of the control's page with the real pointer, as a user would (the X
// server delivers the click to the engine's widget); false when it could not be sent. Hold
// a DesktopLock around it.
bool ClickPage(HWND window, DuiLib::CWkeWebkitUI* web);

// A page made by PageHtml whose whole window is one link to url, for a real click.
std::string LinkPage(const std::string& title, const std::wstring& url);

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
