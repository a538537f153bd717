// The main window's side of the test control channel (test_control.h): it serves the
// requests of the end-to-end tests and the browser benchmark on the main thread, like any
// other message of the window, and describes the window's state to them. The window itself
// only hands WM_TEST_CONTROL over to here; without LUMAT_TEST_CONTROL no request ever comes.

#include <cstdio>
#include <string>

#include "mainframe/main_frame.h"
#include "mainframe/test_control.h"
#include "mainframe/user_area.h"
#include "platform/codepage.h"

namespace lumat::mainframe {

using namespace DuiLib;

namespace {

// The options of the left column, top to bottom.
constexpr const wchar_t* kOptionNames[] = {L"Option01", L"Option03", L"Option02", L"Option04",
                                           L"Option08", L"Option07", L"Option05", L"Option06"};

// Writes "left,top,right,bottom"; four ints and three commas take at most 47 characters, within
// the 64-byte buffer.
std::string RectText(const RECT& rc) {
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", rc.left, rc.top, rc.right, rc.bottom);
    return text;
}

}  // namespace

// Handles one WM_TEST_CONTROL on the window's thread. The request line's first word picks the
// action, and the rest is the argument, converted from UTF-8 where it names a control. Each branch
// leaves exactly one text in reply, which is set once at the end. A null record returns at once
// and sets no reply.
bool CMainFrame::ServeTestControl(LPARAM lParam) {
    auto* record = reinterpret_cast<TestControlRequest*>(lParam);
    if (record == nullptr)
        return true;
    TestControlRequest& request = *record;
    std::string verb;
    std::string argument;
    SplitRequest(request.line, verb, argument);
    std::wstring name = platform::Utf8ToWide(argument);
    // Requests that succeed without data answer "ok"; each failure answers a text beginning with
    // "error ".
    std::string reply = "ok";
    if (verb == "select") {
        // A false result from CheckDlgButton is taken to mean that no option has this name.
        if (!CheckDlgButton(name.c_str(), true))
            reply = "error no option " + argument;
    } else if (verb == "click") {
        CControlUI* control = FindControl(name.c_str());
        if (control == nullptr)
            reply = "error no control " + argument;
        else
            SendNotifyTo(control, L"click");
    } else if (verb == "syscommand") {
        // Only "max", "min" and "restore" map to a command; anything else, the empty argument
        // included, gives 0, which is reported and never sent.
        WPARAM command = argument == "max"       ? SC_MAXIMIZE
                         : argument == "min"     ? SC_MINIMIZE
                         : argument == "restore" ? SC_RESTORE
                                                 : 0;
        if (command == 0)
            reply = "error unknown system command " + argument;
        else
            SendMessageW(WM_SYSCOMMAND, command, 0);
    } else if (verb == "state") {
        reply = DescribeState();
    } else if (verb == "toolbox") {
        reply = DescribeToolbox();
    } else if (ServeInputRequest(verb, argument, reply)) {
        // Served in main_frame_test_input.cpp.
    } else {
        reply = "error unknown request " + verb;
    }
    request.reply->set_value(reply);
    return true;
}

// Builds one JSON object by hand with its keys in a fixed order: strings pass through JsonQuote,
// flags are written as bare true or false.
std::string CMainFrame::DescribeState() {
    auto visible = [this](const wchar_t* name) {
        CControlUI* control = FindControl(name);
        return control != nullptr && control->IsOwnVisible();
    };
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    std::string selected;
    // Walks all eight options without stopping, so when several are selected the last one in this
    // list wins; with none selected, an empty string is sent.
    for (const wchar_t* option : kOptionNames) {
        CControlUI* control = FindControl(option);
        auto* button = control != nullptr
                           ? static_cast<COptionUI*>(control->GetInterface(L"Option"))
                           : nullptr;
        if (button != nullptr && button->IsSelected())
            selected = platform::WideToUtf8(option);
    }
    std::string json = "{";
    json += "\"switch\":" + std::to_string(GetTabSelection(kSwitchLayout));
    // -1 reports a window whose m_tabs is null.
    json += ",\"remembered\":" + std::to_string(m_tabs ? m_tabs->RememberedPage() : -1);
    json += ",\"selected\":" + JsonQuote(selected);
    json += ",\"loadingVisible\":" + flag(visible(kLoadingFrame));
    json += ",\"switchVisible\":" + flag(visible(kSwitchLayout));
    json += ",\"maximised\":" + flag(m_maximised);
    // Yields the keys "disconnect_framePadding" and "loading_framePadding"; a missing control
    // gives an empty string instead of dropping the key, so the object keeps its shape.
    for (const wchar_t* name : {kDisconnectFrame, kLoadingFrame}) {
        CControlUI* control = FindControl(name);
        json += ",\"" + platform::WideToUtf8(name) +
                "Padding\":" + JsonQuote(control != nullptr ? RectText(control->GetPadding()) : "");
    }
    json += ",\"restoreVisible\":" + flag(visible(L"restorebtn"));
    json += ",\"maxVisible\":" + flag(visible(L"btnMax"));
    json += ",\"userTab\":" + std::to_string(GetTabSelection(kUserTabs));
    json += ",\"nickname\":" + JsonQuote(platform::WideToUtf8(GetDlgItemTextW(kNicknameButton)));
    CControlUI* login = FindControl(kLoginButton);
    json += ",\"loginEnabled\":" + flag(login != nullptr && login->IsEnabled());
    json += ",\"favoritesVisible\":" + flag(visible(kFavoritesOption));
    json += ",\"downloadsVisible\":" + flag(visible(kDownloadsOption));
    // Its text is appended straight after a value, so it has to begin with its own comma.
    json += DescribeAccountState();
    json += ",\"views\":{";
    bool firstView = true;
    // Lists only the made views still found as web views. firstView keeps the comma off the first
    // listed entry even when earlier names were skipped.
    for (const std::wstring& view : m_viewsMade) {
        CWkeWebkitUI* control = CWkeWebkitUI::FromControl(FindControl(view.c_str()));
        if (control == nullptr)
            continue;
        json += (firstView ? "" : ",") + JsonQuote(platform::WideToUtf8(view)) +
                ":{\"navigated\":" + JsonQuote(platform::WideToUtf8(control->GetURL())) +
                ",\"page\":" + JsonQuote(platform::WideToUtf8(control->GetPageURL())) +
                ",\"ready\":" + JsonQuote(platform::WideToUtf8(control->GetReadyDocumentURL())) +
                "}";
        firstView = false;
    }
    // Closes the "views" object and then the outer object.
    json += "}}";
    return json;
}

}  // namespace lumat::mainframe
