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

// A rectangle on the screen.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int CentreX() const { return (left + right) / 2; }
    int CentreY() const { return (top + bottom) / 2; }
};
// "left,top,right,bottom" as the channel's rect replies give it.
std::optional<ScreenRect> ParseRect(const std::string& text);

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
    // Runs a script in a browser view and returns its result as text (nothing on an error).
    std::optional<std::string> Script(const std::string& view, const std::string& script);
    // The screen place of a control of the main window, or of the open dialog.
    std::optional<ScreenRect> ControlRect(const std::string& control);
    std::optional<ScreenRect> DialogControlRect(const std::string& control);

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
bool RealClickAt(int x, int y);
bool RealKeys(const std::string& xdotoolArguments);
// The X window id of a visible window whose title is exactly the text; empty when none.
std::string FindWindowByTitle(const std::string& title);
// Gives the window the keyboard, as the window manager does for a user's click on it.
bool ActivateWindow(const std::string& windowId);

// A PNG of the whole screen as <screenshot folder>/<name>.png; false when it failed.
bool ScreenshotOfScreen(const std::filesystem::path& folder, const std::string& name);

}  // namespace lumat::test
