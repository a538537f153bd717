#pragma once

// The client's one main window: a skinned frame with the title bar (user area, toolbox,
// customer service, menu and window buttons), the column of category tabs and the stack of
// browser views that show the store's pages. It exists once per process and its
// destruction ends the program.
//
// The window owns its browser views (through its layout) and the one page bridge attached
// to all of them. Workers (the login check, later the refreshes and downloads) never touch
// it: they post the messages below, and the window updates itself when they arrive.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "mainframe/main_frame_tabs.h"
#include "mainframe/user_info_refresh.h"
#include "messages/client_messages.h"
#include "platform/cancel.h"
#include "ui/base_frame.h"

namespace lumat::browser {
class my_WkeCallback;
}  // namespace lumat::browser
namespace lumat::maintenance {
class CToolbox;
}  // namespace lumat::maintenance

namespace lumat::mainframe {

class TestControlChannel;
class UpdateOutcomePoster;
// Deletes the update owner where its type is complete (main_frame_update.cpp).
struct UpdateOutcomePosterDeleter {
    void operator()(UpdateOutcomePoster* poster) const;
};

inline constexpr wchar_t kMainWindowTitle[] = L"Lumat模板";
inline constexpr wchar_t kMainWindowClass[] = L"LUMATWindowClass";
inline constexpr wchar_t kMenuLayout[] = L"Form_Menu.xml";
// Style and extended style of the main window: an overlapped, visible window with a
// window-edge border; the icon is resource 128.
inline constexpr DWORD kMainWindowStyle = 0x10CF0000;
inline constexpr DWORD kMainWindowExStyle = 0x100;
inline constexpr UINT kAppIconResource = 128;

// The icon flag of the message boxes the main window shows for errors.
inline constexpr unsigned kErrorIcon = 0x10;
inline constexpr unsigned kInformationIcon = 0x40;
inline constexpr wchar_t kErrorCaption[] = L"提示";
// How long the forced-logout notice stays.
inline constexpr DWORD kForceLogoutToastMs = 2000;

class CMainFrame : public ui::MyBaseFrame<1> {
  public:
    // The main window, created on the first call (null when it cannot be made).
    static CMainFrame* GetMainFrame();
    // The main window when it exists, without creating it.
    static CMainFrame* Existing();

    // The DPI the windows use for a primary monitor DPI: 120 and 144 as they are, 168 and
    // above as 192, anything else the library's default (0 here).
    static int WindowDpiFor(int monitorDpi);

    // Finds the browser view by name (nothing happens without one), attaches the bridge,
    // switches the view's memory cache on, sets its zoom by the DPI rule and, when a url
    // is given, navigates it. With a null url the view is only attached.
    void AttachAndNavigate(const wchar_t* viewName, const wchar_t* url);
    // Brings the store's web login in line with the client's: the hidden view gets the
    // cookie folder and the bridge, then the logout page or the web-login page.
    void RefreshWebLogin();
    // Shows the title bar's user area for a logged-in or a logged-out user.
    void UpdateUserArea(bool loggedIn);
    // The selection of a category option by name: navigates its view as the tab rules say
    // and shows its page.
    using MyBaseFrame<1>::SelectTab;
    void SelectTab(const std::wstring& option);
    // The retry button: shows the remembered tab again and reloads the store's pages.
    void Retry();

    // The page bridge; null until the engine has loaded (after the window's first frame).
    browser::my_WkeCallback* Bridge() const { return m_bridge.get(); }
    // The tab rules' state; null until the engine has loaded.
    const TabNavigator* Tabs() const { return m_tabs.get(); }
    // Starts the user-info refresh after a command that may have changed the account; the
    // window keeps the thread and joins it when it goes.
    void StartUserInfoRefresh();
    // Refreshes started and not yet joined.
    size_t UserInfoRefreshesKept() const { return m_userInfoRefresh.Kept(); }

    // Whether the view of that name has been made (views are made when first navigated).
    bool HasMadeView(const std::wstring& viewName) const {
        return m_viewsMade.count(viewName) != 0;
    }

  protected:
    CMainFrame();
    ~CMainFrame() override;
    // Creates the native window of a new frame and makes it the main window (null when no
    // window could be made; the frame is then deleted). Derived test frames come through
    // here too.
    static CMainFrame* CreateMainFrame(CMainFrame* frame);

    const wchar_t* GetFrameClassName() const override { return kMainWindowClass; }
    void InitWindow() override;
    void OnWindowInit(DuiLib::TNotifyUI& msg) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void OnSelectChanged(DuiLib::TNotifyUI& msg) override;
    void OnTextMessage(const std::wstring& first, const std::wstring& second,
                       const std::wstring& third) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // A command of the main menu, by item name.
    virtual void RunMenuCommand(const std::wstring& item);
    // The primary monitor's DPI, which the page zoom follows; tests give another.
    virtual int MonitorDpi();

    // ---- Work of subsystems that come later: one call each, which only traces for now ----
    // The toolbox panel (btnToolBox stays hidden until the toolbox reports it is available).
    virtual void StartToolbox();
    // The daily update check at start, unless one is running.
    virtual void StartDailyUpdateCheck();
    // The partner's payment SDK, for partner "360".
    virtual void StartPaySdk();
    // "showlogin" from a page, or the user info panel's login button: the login dialog.
    virtual void OnShowLoginRequested();
    // "showpay" from a page, or the user info panel: the payment dialog
    // (main_frame_purchase.cpp).
    virtual void OnShowPayRequested();
    // The user info panel's referral buttons: the user's own code, and entering a code.
    virtual void OnShowOwnReferralRequested();
    virtual void OnEnterReferralRequested();
    // "down" from a page: the template download with its Save As and download dialogs.
    virtual void OnDownloadTemplateRequested(std::unique_ptr<DownloadCommand> command);
    // btnLogin or userNickname: the user info panel under the clicked control.
    virtual void OnUserPanelRequested(DuiLib::CControlUI* control);
    // btnToolBox: the toolbox panel.
    virtual void OnToolboxRequested(DuiLib::CControlUI* control);
    // The menu's "检查更新": the manual update check.
    virtual void OnUpdateCheckRequested();
    // The menu's "意见反馈": the feedback window.
    virtual void OnFeedbackRequested();

    // ---- Downloads and documents (main_frame_downloads.cpp) ----
    // The download dialog for a target the user chose, modal and centred over the window.
    virtual void RunDownloadDialog(const DownloadCommand& command, const std::string& targetPath);
    // WM_OPEN_DOCUMENT: opens the saved document with the desktop's handler.
    void OnOpenDocument(std::unique_ptr<std::string> path);

    // What the login dialog ended with; an empty token means the user gave up.
    struct LoginResult {
        std::wstring token;
        std::wstring accountName;
        uint32_t loginType = 0;
    };
    // Runs the login dialog modally over the window.
    virtual LoginResult RunLoginDialog();

  private:
    // Loads the engine (closing the window when it cannot be loaded), makes the bridge,
    // hands the login to the store's pages and opens the first tab. Once per window.
    void StartEngine();
    // The rest of the window's start once the engine is there: the first tab, the payment
    // SDK, the window buttons and the login check.
    void OpenFirstTab();
    // The login flow's end after a dialog that gave a token (main_frame_login.cpp).
    void CompleteLogin(const LoginResult& login);
    // The logout the user info panel asks for.
    void OnLoggedOut();
    bool HandleOwnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void ApplyMaximisedLook(bool maximised);
    void ApplyPageMessage(UINT message);
    void OpenCustomerService();
    void StartLoginCheck();
    // Serves a request of the test control channel (main_frame_test_hook.cpp); lParam is its
    // TestControlRequest record, which the message queue owns. Always handled.
    bool ServeTestControl(LPARAM lParam);
    std::string DescribeState();
    // The update check's side of the window (main_frame_update.cpp): shows an outcome the
    // update worker posted, and lets the check go when the window goes.
    void ShowUpdateOutcome(WPARAM outcome);
    void ReleaseUpdateCheck();
    // The requests for real input and the account part of the state
    // (main_frame_test_input.cpp). ServeInputRequest answers false for a verb it does not know.
    bool ServeInputRequest(const std::string& verb, const std::string& argument,
                           std::string& reply);
    std::string DescribeAccountState();
    // The toolbox (main_frame_toolbox.cpp): the button follows the package's arrival, the
    // panel goes with the window, and the test channel's "toolbox" request describes both.
    void OnToolboxReady();
    void StopToolbox();
    std::string DescribeToolbox();

    bool m_maximised = false;
    bool m_engineStarted = false;
    std::unique_ptr<browser::my_WkeCallback> m_bridge;
    std::unique_ptr<TabNavigator> m_tabs;
    // Views made so far. A view is made on its first navigation, so that tabs never
    // visited cost no web page.
    std::set<std::wstring> m_viewsMade;
    // Calls off the requests of the window's workers when the window goes, so that closing
    // it never waits for a slow server: the workers are joined right after.
    platform::CancelSource m_workerCancel;
    // The login check at start; joined when the frame goes.
    std::thread m_loginCheck;
    // Loads the partner's pay SDK (partner "360" only); joined when the frame goes.
    std::thread m_paySdkStart;
    // A template download is between its Save As dialog and the end of its download dialog.
    bool m_downloadRunning = false;
    std::unique_ptr<TestControlChannel> m_testControl;
    // The owner the requested update checks report to; made on the first request.
    std::unique_ptr<UpdateOutcomePoster, UpdateOutcomePosterDeleter> m_updateOwner;
    // A second request while the login dialog is open (a page may ask again) is ignored.
    bool m_loginDialogOpen = false;
    // The same for the payment dialog.
    bool m_payDialogOpen = false;
    // Declared after the cancel source: the refreshes are joined before it goes.
    UserInfoRefreshThreads m_userInfoRefresh;
    // The toolbox panel, made while the window initialises.
    std::unique_ptr<maintenance::CToolbox> m_toolbox;
};

}  // namespace lumat::mainframe
