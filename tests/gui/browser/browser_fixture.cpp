#include "browser_fixture.h"

#include <gtest/gtest.h>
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
    // Pages come from few requests; connections the engine keeps open would otherwise hold
    // the server's end for the keep-alive time.
    server_->set_keep_alive_max_count(1);
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0)
        throw std::runtime_error("the page server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

PageServer::~PageServer() {
    Stop();
}

void PageServer::Stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::wstring PageServer::Base() const {
    return (tls_ ? L"https://127.0.0.1:" : L"http://127.0.0.1:") + std::to_wstring(port_);
}

void PageServer::Page(const std::string& path, const std::string& title, const std::string& body) {
    std::string html = PageHtml(title, body);
    server_->Get(path, [html](const httplib::Request&, httplib::Response& res) {
        res.set_content(html, "text/html; charset=utf-8");
    });
}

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
