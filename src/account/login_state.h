#pragma once

// The login state of the process: who is logged in (token, account name, login type) and
// the user record the store reports (id, level, points, VIP period, invite code, head
// picture). Two refreshes fill the record from the store API on worker threads while the
// user-interface thread reads it, so every field lives behind one lock and readers take a
// consistent copy. The saved login itself (token, account name, login type) is kept by
// app::LoginStore, which this object goes through for loading, saving and clearing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "messages/client_messages.h"
#include "platform/cancel.h"
#include "platform/win_types.h"

namespace lumat::account {

// How a worker talks to the main window: the main window installs a poster that queues
// the message onto its own thread (PostMessage); tests install one that records.
using MessagePoster = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

// Login types.
inline constexpr uint32_t kLoginNone = 0;
inline constexpr uint32_t kLoginSms = 1;
inline constexpr uint32_t kLoginQq = 2;
inline constexpr uint32_t kLoginWeChat = 3;

// Every field of the login state, as one consistent copy.
struct LoginSnapshot {
    std::wstring token;  // empty: logged out
    std::wstring accountName;
    uint32_t loginType = kLoginNone;
    std::wstring userIdText;  // data.id with "%d"; names the downloaded-documents section
    uint32_t userId = 0;
    std::wstring inviteCode;
    std::wstring levelText;
    int32_t points = 0;
    std::string startTime;
    std::string stopTime;
    bool vip = false;
    std::filesystem::path headPicture;  // pic_head.jpg in the data folder
    // Filled by the login check at start (refresh 2); texts as the server sent them.
    std::string tokenBytes;  // the token as sent, CP936
    std::string userNameBytes;
    std::string levelBytes;
    std::string inviteCodeBytes;
    std::string headPictureUrl;
    int32_t availablePoints = 0;  // never negative
    uint32_t userType = 0;
    int64_t lastRefreshTime = 0;  // seconds since 1970 of the last successful refresh 2
};

// What refresh 1 takes from a successful reply.
struct UserInfoV1 {
    std::wstring userIdText;
    uint32_t userId = 0;
    std::wstring accountName;
    std::wstring levelText;
    int32_t points = 0;
    std::wstring inviteCode;
    std::string startTime;
    std::string stopTime;
};

// What refresh 2 takes from a successful reply.
struct UserInfoV2 {
    std::wstring userIdText;
    uint32_t userId = 0;
    std::string userNameBytes;  // UTF-8; also the account name
    std::string levelBytes;     // UTF-8; also the level text
    int32_t unfreezePoints = 0;
    std::string inviteCodeBytes;
    std::string headPictureUrl;
    uint32_t userType = 0;
    std::string tokenBytes;
    int64_t refreshTime = 0;
};

class LoginState {
  public:
    // The process's login state.
    static LoginState& Instance();

    LoginSnapshot Snapshot() const;
    std::wstring Token() const;
    std::wstring UserIdText() const;
    bool IsVip() const;

    // Loads the saved login again (only a non-empty Account sets token and account name;
    // the login type is taken as read) and remembers where the head picture lives.
    void Load(const std::filesystem::path& headPicture);
    // Start-up: where refresh 1 keeps the signed-in user's picture (pic_head.jpg in the
    // data folder). Until it is set, refresh 1 downloads no picture. The saved login itself
    // is loaded when the paths are built.
    void SetHeadPicture(const std::filesystem::path& headPicture);
    // A new login from the login dialog: saves it and forgets the previous user's record.
    void SaveLogin(const std::wstring& token, const std::wstring& accountName, uint32_t loginType);
    // Logs out: clears the saved login and empties the whole user record, VIP flag
    // included, so nothing of the previous user stays visible.
    void ClearLogin();

    // The outcome of a refresh, taken only while the login it was made for (the token it
    // sent) is still the current one: a refresh that a logout or another login overtook
    // must neither fill the record of the new state nor log the new login out. Each
    // applies all its fields at once; returns whether it was taken.
    bool ApplyUserInfo(const std::wstring& sentToken, const UserInfoV1& info);
    bool ApplyUserInfoV2(const std::wstring& sentToken, const UserInfoV2& info);
    bool ClearAfterFailedCheck(const std::wstring& sentToken);

  private:
    void ClearLocked();

    mutable std::mutex mutex_;
    // The account name replaced by a refresh; empty optional: the saved one.
    std::optional<std::wstring> refreshedAccountName_;
    LoginSnapshot record_;  // token, account name and login type are not kept here
};

// The configuration the refreshes need.
struct RefreshSettings {
    std::wstring apiBase;    // "https://host[:port]" of the store API
    std::wstring storeBase;  // "http://host[:port]" of the store's client web server
    std::filesystem::path caFile;
    std::wstring machineCode;
    std::wstring partnerId;

    // From servers.ini, the machine code and the OEM record start-up read.
    static RefreshSettings FromConfiguration();
};

// Both refreshes take a token with which their owner (the main window) calls them off when
// it closes: the request and the picture download then end at once, and the refresh
// changes nothing. A cancelled check is no failed check: it leaves the saved login alone.

// Refresh 1: asks "/api/user/userinfo.html" with the token and, on code 1, takes the user
// record and downloads the head picture. Any failure changes nothing and is silent.
void RefreshUserInfo(LoginState& state, const RefreshSettings& settings,
                     const platform::CancelToken& cancel = {});

// Refresh 2, the login check at start: asks "/api/user/userinfo?..." and on success fills
// the record and posts WM_USERINFO_READY (wParam 1); on any failure logs the user out and,
// when the server says the login was ended (err_id -2), posts WM_FORCE_LOGOUT. btnLogin is
// disabled around the request through WM_LOGIN_BUTTON_STATE. Does nothing when nobody is
// logged in.
void RefreshUserInfoV2(LoginState& state, const RefreshSettings& settings,
                       const MessagePoster& post, const platform::CancelToken& cancel = {});

// The refreshes on threads of their own. The caller owns the returned thread: it cancels
// the token's source and joins the thread before the state or the poster's window goes
// away (or detaches it deliberately).
std::thread StartRefreshUserInfo(LoginState& state, RefreshSettings settings,
                                 platform::CancelToken cancel = {});
std::thread StartRefreshUserInfoV2(LoginState& state, RefreshSettings settings, MessagePoster post,
                                   platform::CancelToken cancel = {});

// Pages of the store's client web server that carry the login into the shared cookies.
inline constexpr wchar_t kLogoutPagePath[] = L"/api/public_api/logout";
inline constexpr wchar_t kRefreshWebLoginFormat[] = L"/api/user/refreshWebLogin?X-token=%s";

// The browser view that carries the login to the store's pages (the main window's hidden
// web_register2client). The browser control implements it.
class IWebLoginView {
  public:
    virtual ~IWebLoginView() = default;
    // Stores the view's cookies in this folder; does nothing when the engine cannot.
    virtual void SetCookieJarPath(const std::filesystem::path& folder) = 0;
    // Attaches the page-to-client bridge.
    virtual void AttachBridge() = 0;
    virtual void Navigate(const std::wstring& url) = 0;
};

// Hands the login to the store's pages: cookie folder, bridge, then the logout page when
// nobody is logged in, else the web-login page with the token.
void RefreshWebLogin(IWebLoginView& view, const LoginState& state, const std::wstring& storeBase,
                     const std::filesystem::path& dataDir);

// The logout command: clears the login and the record and, when a view is given, sends it
// to the logout page.
void Logout(LoginState& state, IWebLoginView* view, const std::wstring& storeBase);

}  // namespace lumat::account
