// The test control channel's requests for real input (test_control.h): where on the screen a
// control or a page element of the window in front is, so that an end-to-end test can move
// the real pointer there; and the account part of the window's state (the user info panel,
// the toast). Only served when LUMAT_TEST_CONTROL is set.

#include <cstdio>
#include <string>

#include "browser/wke_loader.h"
#include "login/user_info.h"
#include "mainframe/main_frame.h"
#include "mainframe/test_control.h"
#include "platform/codepage.h"
#include "ui/toast.h"

namespace lumat::mainframe {

using namespace DuiLib;

namespace {

// The browser views of the dialogs that show a single page: the web browser dialog's and
// the payment dialog's.
constexpr const wchar_t* kDialogPageViews[] = {L"ie", L"web_opt"};

std::string PointText(POINT pt) {
    char text[32];
    std::snprintf(text, sizeof text, "%d,%d", static_cast<int>(pt.x), static_cast<int>(pt.y));
    return text;
}

// The windows a control is looked for in, front first: the open menus, the active one, the
// open panel, the main window.
std::vector<HWND> WindowsFrontFirst(HWND mainWindow) {
    std::vector<HWND> windows;
    for (CMenuWnd* menu : CMenuWnd::OpenMenus()) windows.push_back(menu->GetHWND());
    if (HWND active = GetActiveWindow())
        windows.push_back(active);
    if (login::CUserInfo* panel = login::CUserInfo::Current())
        windows.push_back(panel->GetHWND());
    windows.push_back(mainWindow);
    return windows;
}

}  // namespace

bool CMainFrame::ServeInputRequest(const std::string& verb, const std::string& argument,
                                   std::string& reply) {
    if (verb == "where") {
        std::wstring name = platform::Utf8ToWide(argument);
        for (HWND window : WindowsFrontFirst(m_hWnd)) {
            CPaintManagerUI* pm = GetWindowPaintManager(window);
            CControlUI* control = pm != nullptr ? pm->FindControl(name.c_str()) : nullptr;
            if (control == nullptr || !control->IsVisible())
                continue;
            const RECT& rc = control->GetPos();
            POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
            ClientToScreen(window, &pt);
            reply = PointText(pt);
            return true;
        }
        reply = "error no shown control " + argument;
        return true;
    }
    if (verb == "text") {
        // The text of the named control in the first window, front first, that shows it.
        std::wstring name = platform::Utf8ToWide(argument);
        for (HWND window : WindowsFrontFirst(m_hWnd)) {
            CPaintManagerUI* pm = GetWindowPaintManager(window);
            CControlUI* control = pm != nullptr ? pm->FindControl(name.c_str()) : nullptr;
            if (control == nullptr || !control->IsVisible())
                continue;
            reply = JsonQuote(platform::WideToUtf8(control->GetText()));
            return true;
        }
        reply = "error no shown control " + argument;
        return true;
    }
    if (verb == "pagepoint") {
        // The page of the dialog in front, or else the main window's tab page on show.
        CPaintManagerUI* pm = GetWindowPaintManager(GetActiveWindow());
        CWkeWebkitUI* view = nullptr;
        for (const wchar_t* name : kDialogPageViews) {
            if (view == nullptr && pm != nullptr)
                view = CWkeWebkitUI::FromControl(pm->FindControl(name));
        }
        if (view == nullptr && m_tabs) {
            for (const TabEntry& tab : TabTable())
                if (tab.switchIndex == GetTabSelection(kSwitchLayout))
                    view = CWkeWebkitUI::FromControl(FindControl(tab.view));
        }
        if (view == nullptr || view->GetWebView() == nullptr) {
            reply = "error no page in front";
            return true;
        }
        std::wstring script =
            L"(function(){var e=document.querySelector(" +
            platform::Utf8ToWide(JsonQuote(argument)) +
            L");if(!e)return '';var r=e.getBoundingClientRect();"
            L"return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()";
        jsValue value =
            browser::WkeCall<&browser::WkeApi::wkeRunJSW>(view->GetWebView(), script.c_str());
        const wchar_t* text = browser::WkeCall<&browser::WkeApi::jsToStringW>(nullptr, value);
        int x = 0, y = 0;
        if (text == nullptr || std::swscanf(text, L"%d,%d", &x, &y) != 2) {
            reply = "error no element " + argument;
            return true;
        }
        const RECT& rc = view->GetPos();
        POINT pt{rc.left + x, rc.top + y};
        ClientToScreen(view->GetManager()->GetPaintWindow(), &pt);
        reply = PointText(pt);
        return true;
    }
    return false;
}

std::string CMainFrame::DescribeAccountState() {
    std::string json = ",\"panel\":";
    if (login::CUserInfo* panel = login::CUserInfo::Current()) {
        CPaintManagerUI& pm = panel->PaintManager();
        auto text = [&pm](const wchar_t* name) {
            CControlUI* control = pm.FindControl(name);
            return JsonQuote(control != nullptr ? platform::WideToUtf8(control->GetText()) : "");
        };
        auto shown = [&pm](const wchar_t* name) {
            CControlUI* control = pm.FindControl(name);
            return std::string(control != nullptr && control->IsVisible() ? "true" : "false");
        };
        json += "{\"account\":" + text(L"UserInfoAccount") + ",\"level\":" + text(L"text_vip") +
                ",\"time\":" + text(L"text_time") + ",\"vip\":" + shown(L"pic_vip") +
                ",\"picture\":" + shown(L"UserInfo_Pic") + ",\"login\":" + shown(L"btnLogin") + "}";
    } else {
        json += "null";
    }
    ui::CToast* toast = ui::CToast::Instance();
    json += ",\"toast\":" + JsonQuote(toast != nullptr ? platform::WideToUtf8(toast->CurrentText())
                                                       : std::string());
    HWND active = GetActiveWindow();
    json += ",\"active\":" + JsonQuote(active == m_hWnd ? "main"
                                       : login::CUserInfo::Current() != nullptr &&
                                               login::CUserInfo::Current()->GetHWND() == active
                                           ? "panel"
                                       : active != nullptr ? "dialog"
                                                           : "");
    return json;
}

}  // namespace lumat::mainframe
