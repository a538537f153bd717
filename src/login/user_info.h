#pragma once

// The user info panel that drops down from the main window's user area. It shows the login
// state once, when it opens (account name, head picture, level and points, VIP period), or an
// invitation to log in, and hands every button back to the main window as a window message:
// the main window does the work, the panel only closes. It closes itself on focus loss, on
// Escape and after any of its buttons.

#include <string>

#include "account/login_state.h"
#include "login/float_wnd.h"

namespace lumat::login {

inline constexpr wchar_t kUserInfoLayout[] = L"Form_user_info.xml";
inline constexpr wchar_t kUserInfoWindowClass[] = L"LUMATDialogClass";
// The language key of the message the main window shows after the user id was copied.
inline constexpr wchar_t kCopiedKey[] = L"CopyClipboard";
// The text shown to a logged-out user instead of level and points.
inline constexpr wchar_t kLoggedOutInvitation[] = L"登录后可获得更多功能";
// Points from which the VIP mark shows even without a VIP period.
inline constexpr int kVipMarkPoints = 30;

// The size in pixels of the logged-out panel for the main monitor's DPI.
SIZE LoggedOutPanelSize(int monitorDpi);
// The level and points line: "<level> 积分:<points>".
std::wstring LevelAndPointsText(const std::wstring& level, int points);
// The background image of the head picture control for a picture file.
std::wstring HeadPictureImage(const std::filesystem::path& picture);

class CUserInfo : public CFloatWnd {
  public:
    // mainWindow receives every message of the panel's buttons.
    explicit CUserInfo(HWND mainWindow);
    ~CUserInfo() override;

    // The panel that is open now, or null.
    static CUserInfo* Current();

    const wchar_t* SkinFileName() const { return kUserInfoLayout; }
    // Opens the panel below the owner control at (left, top) in screen pixels and fills it
    // from the login state. The panel owns itself from here on: it is deleted when its
    // window goes, or at once when no window could be made (then false is returned).
    bool ShowAt(DuiLib::CControlUI* owner, int left, int top);

    void Notify(DuiLib::TNotifyUI& msg) override;

  protected:
    const wchar_t* GetWindowClassName() const override { return kUserInfoWindowClass; }
    void BuildLayout() override;
    // The main monitor's DPI, which the logged-out size follows; tests give another.
    virtual int MonitorDpi();

  private:
    void Fill(const account::LoginSnapshot& login);
    void CopyUserId();
    void SetVisible(const wchar_t* name, bool visible);
    void SetText(const wchar_t* name, const std::wstring& text);

    HWND m_mainWindow;
    std::wstring m_userIdText;
};

}  // namespace lumat::login
