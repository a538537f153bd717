#pragma once

// A control channel through which the end-to-end tests and the browser benchmark drive the
// real client, read its state and find where on the screen to point. It exists only when the
// environment variable LUMAT_TEST_CONTROL names a socket path when the main window starts:
// the client then listens on that Unix-domain socket (mode 0600; an existing file at the path
// is never replaced) and answers one line per request line:
//
//   select <option>      checks the option, as a click on it does   -> ok
//   click <control>      raises "click" from the named control      -> ok
//   syscommand <max|min|restore>                                    -> ok
//   state                the window's state as one JSON object      -> {...}
//   where <control>      the screen point at the middle of the shown control of that name,
//                        looked for in the open menus, the active window, the user info
//                        panel, then the main window                 -> x,y
//   text <control>       the text of the control "where" would find, as a JSON string
//   pagepoint <selector> the screen point at the middle of the page element the CSS
//                        selector finds in the active dialog's page, or else in the main
//                        window's tab page on show                   -> x,y
//
// The state names the selected option and the shown page of "switch" ("selected", "switch",
// "remembered"), the screens ("loadingVisible", "switchVisible", the two paddings), the
// window buttons, the user area ("userTab", "nickname", "loginEnabled", "favoritesVisible",
// "downloadsVisible") and, for every view made so far, the address it was last sent to
// ("navigated"), the one it shows ("page") and that of its last parsed document ("ready"),
// the open user info panel ("panel": its account, level, time, VIP mark, picture and login
// button, or null), the toast's text ("toast") and which window is active ("active": "main",
// "panel", "dialog" or "").
//
// Unknown requests, missing controls and a window that does not answer within ten seconds
// get a line starting with "error". Requests run on the main thread, in the order received,
// like any other message of the window. Without the variable nothing listens.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/file_descriptor.h"
#include "platform/win_types.h"

namespace lumat::mainframe {

inline constexpr char kTestControlVariable[] = "LUMAT_TEST_CONTROL";

// The record of one request, posted to the window that serves it.
struct TestControlRequest {
    std::string line;
    std::shared_ptr<std::promise<std::string>> reply =
        std::make_shared<std::promise<std::string>>();
};

class TestControlChannel {
  public:
    // Listens on path and posts every request line to window as message (lParam: the
    // TestControlRequest record, owned by the message queue). The handler answers through
    // the record's promise. Returns null when the socket cannot be made.
    static std::unique_ptr<TestControlChannel> Open(const std::string& path, HWND window,
                                                    UINT message);
    // The channel named by LUMAT_TEST_CONTROL, or null when the variable is not set.
    static std::unique_ptr<TestControlChannel> FromEnvironment(HWND window, UINT message);

    ~TestControlChannel();
    TestControlChannel(const TestControlChannel&) = delete;
    TestControlChannel& operator=(const TestControlChannel&) = delete;

  private:
    TestControlChannel(platform::UniqueFd listener, platform::UniqueFd wakeRead,
                       platform::UniqueFd wakeWrite, std::string path, HWND window, UINT message);
    void Serve();
    void ServeClient(int client);
    bool WaitForAnswer(std::future<std::string>& answer) const;

    platform::UniqueFd m_listener;
    platform::UniqueFd m_wakeRead;
    platform::UniqueFd m_wakeWrite;
    std::string m_path;
    HWND m_window;
    UINT m_message;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Splits a request line into its verb and the rest ("select Option01" -> "select",
// "Option01").
void SplitRequest(const std::string& line, std::string& verb, std::string& argument);

// A JSON string literal of the text (quotes, backslashes and control characters escaped).
std::string JsonQuote(const std::string& text);

}  // namespace lumat::mainframe
