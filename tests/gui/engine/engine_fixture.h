#pragma once

// Shared pieces of the engine's GUI tests: a loopback web server whose pages each test
// registers, a GTK window that hosts real engine views, and a recorder for their events.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/wke.h"
#include "support/temp_env.h"

namespace lumat::test {

// An HTTP server on 127.0.0.1 and a free port, serving pages registered by path and
// counting every request per path.
class PageServer {
  public:
    PageServer();
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Serves html at path (text/html; charset=utf-8).
    void Page(const std::string& path, const std::string& html);
    // Full control over a path's answer.
    void Handle(const std::string& path,
                std::function<void(const httplib::Request&, httplib::Response&)> handler);
    std::string Url(const std::string& path) const;
    int Hits(const std::string& path) const;
    int port() const { return port_; }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>>
        handlers_;
    std::map<std::string, int> hits_;
};

// Everything a view reported, in order.
struct ViewEvents {
    struct Finish {
        std::string url;
        int result;
        std::string reason;
    };
    struct Navigation {
        int type;
        std::string url;
    };
    std::vector<std::string> titles;
    std::vector<std::string> urls;
    std::vector<std::string> alerts;
    std::vector<std::string> downloads;
    std::vector<Finish> finishes;
    std::vector<Navigation> navigations;
    std::vector<std::string> sequence;  // "ready" and "finish", in the order they came
    // Navigations to a URL containing this text are cancelled.
    std::string block;
};

// Registers the recorder for title, URL, alert, navigation, document ready, loading
// finished and download events of the view.
void RecordEvents(wkeWebView view, ViewEvents* events);

// Runs the GTK main loop until done() holds or the time runs out; false on time-out.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Runs the main loop for a while regardless.
void RunFor(int milliseconds);

// Runs a script in the view's page and returns its result as text.
std::string Eval(wkeWebView view, const std::string& script);

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A new engine view packed into the test window and shown.
    wkeWebView NewView();
    // Loads the URL and waits for the load to finish; false on time-out.
    bool LoadAndWait(wkeWebView view, const std::string& url);
    // Waits until the page's title starts with prefix; returns the title then.
    std::string WaitForTitle(wkeWebView view, const std::string& prefix, int timeoutMs = 20000);

    TempEnv env_;
    PageServer server_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    std::vector<wkeWebView> views_;
};

}  // namespace lumat::test
