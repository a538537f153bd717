#pragma once

// The real client program on the test display for an end-to-end test, driven through its
// test control channel (LUMAT_TEST_CONTROL, src/mainframe/test_control.h), and real input
// through the X server with xdotool, as a user's hand.

#include <json/json.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumat::test {

// Polls pred every 50 ms until it holds or timeoutMs pass; returns its last answer.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs);

// A point on the screen.
struct ScreenPoint {
    int x = 0;
    int y = 0;
};
// "x,y" as the channel's replies give it; nothing for an error reply.
std::optional<ScreenPoint> ParsePoint(const std::string& text);

class ClientProcess {
  public:
    // Starts the program with the channel on socketPath.
    ClientProcess(const std::filesystem::path& program, const std::filesystem::path& socketPath);
    // Ends the program (SIGTERM, then SIGKILL) when it still runs.
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Sends one request line and returns the reply line ("" when the client does not answer).
    std::string Ask(const std::string& line);
    Json::Value State();
    // Where the shown control of that name is on the screen: in the active window, the user
    // info panel, then the main window ("where").
    std::optional<ScreenPoint> Where(const std::string& control);
    // Where the element the CSS selector finds is, in the active dialog's page or else the
    // main window's tab page on show ("pagepoint").
    std::optional<ScreenPoint> PagePoint(const std::string& selector);

    // Waits until the window answers on its channel.
    bool WaitReady(int timeoutMs = 30000);
    bool WaitState(const std::function<bool(const Json::Value&)>& pred, int timeoutMs = 30000);
    // Waits until the view's document is that page (parsed, not only asked for).
    bool WaitForView(const std::string& view, const std::string& url, int timeoutMs = 30000);
    bool Alive();
    // Waits for the exit; the exit code, or -1.
    int Wait(int timeoutMs);

  private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// Real input through the X server (xdotool); false when xdotool failed.
bool RealClickAt(ScreenPoint point);
bool RealKeys(const std::string& xdotoolArguments);
// The X window id of a visible window whose title is exactly the text; empty when none.
std::string FindWindowByTitle(const std::string& title);
// Gives the window the keyboard, as the window manager does for a user's click on it.
bool ActivateWindow(const std::string& windowId);

// A PNG of the whole screen as <screenshot folder>/<name>.png; false when it failed.
bool ScreenshotOfScreen(const std::filesystem::path& folder, const std::string& name);

}  // namespace lumat::test
