#pragma once

// Every custom window message of the client, with the record it carries in lParam and who
// owns that record. A record travels with a posted message and belongs to the window
// library's queue from the moment it is posted: it is freed after the handler returns, and
// a receiver that keeps it takes it with DuiLib::TakeMessageRecord<T>(lParam), never by
// deleting the lParam itself. wParam and lParam are 0 unless a line says otherwise.
//
// Numbers are fixed: the store's pages, the workers and the dialogs all name them. They
// only have to be distinct per receiving window; several dialogs reuse 1025 to 1029 among
// themselves. The lists at the end check that at compile time.

#include <cstddef>
#include <string>

#include "platform/win_types.h"
#include "uilib/ui_messages.h"

namespace lumat {

namespace mainframe {
struct TestControlRequest;
}
namespace purchase {
struct PayStatusRequest;
}

// The record of a page's "down" command.
struct DownloadCommand {
    std::string url;     // the member's text as received, in the ANSI code page
    std::wstring title;  // converted from the ANSI code page
};

// ---- Received by the main window ------------------------------------------------------

// Posted by the user-info refresh: the user record is fresh; wParam 1 for a logged-in user.
inline constexpr UINT WM_USERINFO_READY = 1030;
// Posted by the user-info refresh: the server ended the login; shows "ForceLogout".
inline constexpr UINT WM_FORCE_LOGOUT = 1036;
// Posted by the login check at start: enable (wParam 1) or disable (wParam 0) btnLogin,
// which the worker may not touch itself.
inline constexpr UINT WM_LOGIN_BUTTON_STATE = 1037;
// Posted by a menu window: a menu item was chosen. wParam: the menu's text block (item
// name, text, user data), allocated through the paint manager and freed with DeletePtr.
inline constexpr UINT WM_MENU_CLICK = DuiLib::kMenuClickMessage;

// Sent by the user info panel: log the user out.
inline constexpr UINT WM_LOGGED_OUT = 9024;
// Sent by the login flow: a user logged in (wParam 1).
inline constexpr UINT WM_LOGGED_IN = 9025;
// Posted by the page bridge and the user info panel: show the payment dialog.
inline constexpr UINT WM_SHOW_PAY = 9026;
// Sent by the login flow: hand the login to the store's pages.
inline constexpr UINT WM_REFRESH_WEB_LOGIN = 9027;
// Posted by the page bridge and the user info panel: show the login dialog.
inline constexpr UINT WM_SHOW_LOGIN = 9028;
// Posted by the page bridge: download a template. lParam: DownloadCommand*.
inline constexpr UINT WM_DOWNLOAD_TEMPLATE = 9029;
// Posted by the page bridge for every finished load, failed or not.
inline constexpr UINT WM_PAGE_LOADED = 9032;
inline constexpr UINT WM_PAGE_FAILED = 9033;
// Posted by the page bridge: the first store page finished loading, or started to.
inline constexpr UINT WM_STORE_PAGE_LOADED = 9034;
inline constexpr UINT WM_STORE_PAGE_LOADING = 9035;
// Posted by the user info panel: show a language-file message. lParam: std::wstring* (key).
inline constexpr UINT WM_SHOW_KEYED_MESSAGE = 9036;
// Posted by the template download and the download dialog: open a saved document.
// lParam: std::string* (the document's full path).
inline constexpr UINT WM_OPEN_DOCUMENT = 9037;
// Posted by the toolbox panel: whether the toolbox is available.
inline constexpr UINT WM_TOOLBOX_READY = 9038;
// Posted by the user info panel: the referral dialogs.
inline constexpr UINT WM_SHOW_OWN_REFERRAL = 9039;
inline constexpr UINT WM_ENTER_REFERRAL = 9040;
// Posted by the page bridge after a deleted download: reload the downloads page.
inline constexpr UINT WM_DOWNLOADS_CHANGED = 9041;
// Posted by the page bridge: show a page's text unchanged. lParam: std::wstring*.
inline constexpr UINT WM_SHOW_ERROR = 9043;
// Posted by the update worker: how a requested update check ended. wParam: the
// maintenance::UpdateOutcome, as an integer.
inline constexpr UINT WM_UPDATE_OUTCOME = 9044;
// Posted by the test control channel, only when LUMAT_TEST_CONTROL is set.
// lParam: mainframe::TestControlRequest*.
inline constexpr UINT WM_TEST_CONTROL = 9100;
// Posted by the main window to itself once its first frame is on screen: load the engine
// and open the first tab.
inline constexpr UINT WM_START_ENGINE = 9101;

// ---- Received by the download dialog -------------------------------------------------

// Posted by the download worker. lParam: percent done.
inline constexpr UINT WM_DOWNLOAD_PROGRESS = 9030;
// Posted by the download worker: the transfer finished.
inline constexpr UINT WM_DOWNLOAD_DONE = 9031;
// Posted by the download worker: the transfer ended without the whole file (a network
// failure, or the server answered with an error status).
inline constexpr UINT WM_DOWNLOAD_FAILED = 9042;

// ---- Received by the web payment dialog ------------------------------------------------

inline constexpr UINT WM_PAY_LOADING = 1025;
inline constexpr UINT WM_PAY_PAGE_SHOWN = 1026;
inline constexpr UINT WM_PAY_PAGE_FAILED = 1027;
// Posted by an SDK thread that reported status 20 or 30: show the status box and hand the
// answer back. lParam: purchase::PayStatusRequest*.
inline constexpr UINT WM_PAY_STATUS_BOX = 1028;
inline constexpr UINT WM_PAY_COMPLETED = 1029;

// ---- Received by the referral code dialog --------------------------------------------

// Posted by its copy button: show that the code was copied.
inline constexpr UINT WM_REFERRAL_CODE_COPIED = 1025;

// ---- Received by the toolbox ----------------------------------------------------------

inline constexpr UINT WM_TOOL_PROGRESS = 1025;
inline constexpr UINT WM_TOOL_DOWNLOADED = 1026;
inline constexpr UINT WM_TOOL_FAILED = 1027;
inline constexpr UINT WM_TOOL_INSTALLED = 1028;
inline constexpr UINT WM_TOOL_INSTALL_ENDED = 1029;

// ---- Each receiver's numbers are distinct ---------------------------------------------

namespace messages_detail {

template <size_t N>
constexpr bool AllDistinct(const UINT (&numbers)[N]) {
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j)
            if (numbers[i] == numbers[j])
                return false;
    return true;
}

inline constexpr UINT kMainWindow[] = {
    WM_USERINFO_READY,    WM_FORCE_LOGOUT,       WM_LOGIN_BUTTON_STATE, WM_MENU_CLICK,
    WM_LOGGED_OUT,        WM_LOGGED_IN,          WM_SHOW_PAY,           WM_REFRESH_WEB_LOGIN,
    WM_SHOW_LOGIN,        WM_DOWNLOAD_TEMPLATE,  WM_PAGE_LOADED,        WM_PAGE_FAILED,
    WM_STORE_PAGE_LOADED, WM_STORE_PAGE_LOADING, WM_SHOW_KEYED_MESSAGE, WM_OPEN_DOCUMENT,
    WM_TOOLBOX_READY,     WM_SHOW_OWN_REFERRAL,  WM_ENTER_REFERRAL,     WM_DOWNLOADS_CHANGED,
    WM_SHOW_ERROR,        WM_UPDATE_OUTCOME,     WM_TEST_CONTROL,       WM_START_ENGINE};
inline constexpr UINT kDownloadDialog[] = {WM_DOWNLOAD_PROGRESS, WM_DOWNLOAD_DONE,
                                           WM_DOWNLOAD_FAILED};
inline constexpr UINT kPaymentDialog[] = {WM_PAY_LOADING, WM_PAY_PAGE_SHOWN, WM_PAY_PAGE_FAILED,
                                          WM_PAY_STATUS_BOX, WM_PAY_COMPLETED};
inline constexpr UINT kToolbox[] = {WM_TOOL_PROGRESS, WM_TOOL_DOWNLOADED, WM_TOOL_FAILED,
                                    WM_TOOL_INSTALLED, WM_TOOL_INSTALL_ENDED};

static_assert(AllDistinct(kMainWindow), "two main-window messages share a number");
static_assert(AllDistinct(kDownloadDialog), "two download-dialog messages share a number");
static_assert(AllDistinct(kPaymentDialog), "two payment-dialog messages share a number");
static_assert(AllDistinct(kToolbox), "two toolbox messages share a number");

}  // namespace messages_detail

}  // namespace lumat
