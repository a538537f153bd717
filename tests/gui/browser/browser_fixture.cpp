/*
 * Runs a loopback HTTP or HTTPS server on its own thread and builds test pages whose script calls
 * window.wke.call and reports the outcome in document.title. The page title is the only channel
 * from page back to test, so each page helper encodes its outcome as a title prefix such as done:,
 * fail: or settled:. Tests register pages before navigating, open a PageWindow, then use RunScript
 * or SendFromPage and poll PageTitle while pumping the UI loop.
 */
#include "browser_fixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "browser/wke_loader.h"
#include "gui_support.h"
#include "platform/codepage.h"

namespace lumat::test {

using namespace DuiLib;

PageServer::PageServer(int port, const std::string& certFile, const std::string& keyFile) {
    tls_ = !certFile.empty();
    if (tls_)
        server_ = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    else
        server_ = std::make_unique<httplib::Server>();
    Start("127.0.0.1", port);
}

PageServer::PageServer(const std::string& host) {
    server_ = std::make_unique<httplib::Server>();
    Start(host, 0);
}

// Binding happens here and listening happens on a separate thread. This makes port_ known, and a
// bind failure throw, before any request can arrive.
void PageServer::Start(const std::string& host, int port) {
    host_ = host;
    // Pages come from few requests; connections the engine keeps open would otherwise hold
    // the server's end for the keep-alive time.
    server_->set_keep_alive_max_count(1);
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
    } else {
        // bind_to_port reports only success, so the requested port is kept as given. For example,
        // 8443 stays 8443 if binding works and becomes -1 if it fails.
        port_ = server_->bind_to_port(host, port) ? port : -1;
    }
    if (port_ <= 0)
        throw std::runtime_error("the page server cannot bind");
    // The thread captures this, so it must be joined before the members go away; the destructor's
    // Stop does that.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 2 ms and gives up silently after five seconds.
    while (!server_->is_running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

PageServer::~PageServer() {
    Stop();
}

// Only the first call does anything, because a joined thread is no longer joinable. stop() must
// come before join because listen_after_bind blocks until it is called.
void PageServer::Stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::wstring PageServer::Base() const {
    return (tls_ ? L"https://" : L"http://") + platform::Utf8ToWide(host_) + L":" +
           std::to_wstring(port_);
}

void PageServer::Page(const std::string& path, const std::string& title, const std::string& body) {
    std::string html = PageHtml(title, body);
    server_->Get(path, [html](const httplib::Request&, httplib::Response& res) {
        res.set_content(html, "text/html; charset=utf-8");
    });
}

// Title and body are inserted unescaped, so callers pass HTML. With this helper, send("x", "t1")
// answered with "y" sets the title to done:t1:"y", and a refused call sets it to fail:t1.
std::string PageHtml(const std::string& title, const std::string& body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><script>\n"
           "function send(text, tag) {\n"
           "  window.wke.call(text).then(function (r) {\n"
           "    document.title = 'done:' + tag + ':' + JSON.stringify(r);\n"
           "  }, function () { document.title = 'fail:' + tag; });\n"
           "}\n"
           "</script></head><body><h1>" +
           title + "</h1>" + body + "</body></html>";
}

// Each request sleeps holdMs on the server's worker thread before answering. holding is set on
// arrival and released just before the reply. The shared pointer keeps the flags alive even if the
// handler runs after the test scope ends.
std::shared_ptr<HeldAnswer> ServeHeld(PageServer& server, const std::string& path,
                                      const std::string& html, int holdMs) {
    auto held = std::make_shared<HeldAnswer>();
    server.http().Get(path, [held, html, holdMs](const httplib::Request&, httplib::Response& res) {
        held->holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        held->released = true;
        res.set_content(html, "text/html; charset=utf-8");
    });
    return held;
}

// Text and title are quoted as JavaScript literals, so quotes and backslashes survive. Every
// answer, accepted or refused, increments settled, so after three answers the title reads, for
// example, authorise settled:3.
std::string CallingPage(const std::string& title, const std::string& text, bool stopReady,
                        const std::string& script) {
    std::wstring quotedText = JsQuote(platform::Utf8ToWide(text));
    std::wstring quotedTitle = JsQuote(platform::Utf8ToWide(title));
    return PageHtml(title,
                    "<script>\n" +
                        std::string(stopReady ? "window.addEventListener('DOMContentLoaded', "
                                                "function (e) {\n"
                                                "  e.stopImmediatePropagation();\n"
                                                "}, true);\n"
                                              : "") +
                        "var settled = 0;\n"
                        "function count() {\n"
                        "  document.title = " +
                        platform::WideToUtf8(quotedTitle) +
                        " + ' settled:' + (++settled);\n"
                        "}\n"
                        "setInterval(function () {\n"
                        "  window.wke.call(" +
                        platform::WideToUtf8(quotedText) +
                        ").then(count, count);\n"
                        "}, 100);\n" +
                        script + "</script>");
}

// The 8 skips the length of "settled:", so "authorise settled:12" gives 12. A title without the
// marker gives 0.
int CallsSettled(CWkeWebkitUI* web) {
    std::wstring title = PageTitle(web);
    size_t at = title.find(L"settled:");
    return at == std::wstring::npos ? 0 : std::stoi(title.substr(at + 8));
}

// The target is the widget's midpoint translated into top-level coordinates, plus the window's
// screen origin. For example, an 800x560 widget at (0,40) in a window at (300,200) gives
// (700,520). The window must become active within 2 s, or the click is not sent.
bool ClickPage(HWND window, CWkeWebkitUI* web) {
    auto* widget = static_cast<GtkWidget*>(
        browser::WkeCall<&browser::WkeApi::wkeGetWindowHandle>(web->GetWebView()));
    GtkWidget* top = GetNativeWindow(window);
    // Returns false before sending anything if the widget or window is missing, or if the window
    // has no GDK window yet.
    if (widget == nullptr || top == nullptr || gtk_widget_get_window(top) == nullptr)
        return false;
    gtk_window_present(GTK_WINDOW(top));
    if (!PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(top)) != FALSE; }, 2000))
        return false;
    int x = 0, y = 0, originX = 0, originY = 0;
    if (!gtk_widget_translate_coordinates(widget, top, gtk_widget_get_allocated_width(widget) / 2,
                                          gtk_widget_get_allocated_height(widget) / 2, &x, &y))
        return false;
    gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
    // Without --sync: it waits for a motion event that never comes when the pointer is
    // already there.
    return RunWhilePumping("xdotool mousemove " + std::to_string(originX + x) + " " +
                           std::to_string(originY + y) + " sleep 0.1 click 1");
}

// The link covers the whole viewport, so ClickPage's centre click lands on it.
std::string LinkPage(const std::string& title, const std::wstring& url) {
    return PageHtml(title, "<a id=\"link\" href=\"" + platform::WideToUtf8(url) +
                               "\" style=\"position:fixed;left:0;top:0;right:0;bottom:0\">"
                               "link</a>");
}

// Escapes only backslash, double quote, newline and carriage return, so a"b becomes "a\"b".
std::wstring JsQuote(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        switch (c) {
            case L'\\':
                quoted += L"\\\\";
                break;
            case L'"':
                quoted += L"\\\"";
                break;
            case L'\n':
                quoted += L"\\n";
                break;
            case L'\r':
                quoted += L"\\r";
                break;
            default:
                quoted += c;
        }
    }
    return quoted + L"\"";
}

// Binding to port 0 makes the system pick a free loopback port, which is read back and then
// released by close. Returns -1 if bind or getsockname fails.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

HWND PageWindow::Open() {
    HWND h = Create(nullptr, L"browser test", WS_OVERLAPPEDWINDOW, 0);
    if (h != nullptr)
        ShowWindow(true, false);
    return h;
}

CStdString PageWindow::GetLayoutFile() const {
    return L"<Window size=\"800,600\"><VerticalLayout><WkeWebkit name=\"web\"/></VerticalLayout>"
           L"</Window>";
}

CWkeWebkitUI* PageWindow::Web() {
    CControlUI* control = m_pm.FindControl(L"web");
    return control != nullptr ? static_cast<CWkeWebkitUI*>(control->GetInterface(L"WkeWebkit"))
                              : nullptr;
}

// Messages numbered 9000 and up are handled here only when onMessage is set. Otherwise they fall
// through to the base class like all other messages.
LRESULT PageWindow::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (uMsg >= 9000 && onMessage) {
        onMessage(uMsg, wParam, lParam);
        bHandled = true;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

std::wstring PageTitle(CWkeWebkitUI* web) {
    const wchar_t* title = browser::WkeCall<&browser::WkeApi::wkeGetTitleW>(web->GetWebView());
    return title != nullptr ? title : L"";
}

void RunScript(CWkeWebkitUI* web, const std::wstring& script) {
    browser::WkeCall<&browser::WkeApi::wkeRunJSW>(web->GetWebView(), script.c_str());
}

// A function-wide counter gives each call a fresh tag (t1, t2, …), so a title left by an earlier
// call cannot end this wait. For example, done:t3:"ok" yields "ok" with its quotes.
std::wstring SendFromPage(CWkeWebkitUI* web, const std::wstring& text, int timeoutMs) {
    static int next = 0;
    const std::wstring tag = L"t" + std::to_wstring(++next);
    RunScript(web, L"send(" + JsQuote(text) + L", '" + tag + L"')");
    const std::wstring done = L"done:" + tag + L":";
    std::wstring title;
    bool answered = PumpUntil(
        [&] {
            title = PageTitle(web);
            return title.rfind(done, 0) == 0 || title == L"fail:" + tag;
        },
        timeoutMs);
    if (!answered)
        return L"timeout";
    return title.rfind(done, 0) == 0 ? title.substr(done.size()) : L"fail";
}

}  // namespace lumat::test
