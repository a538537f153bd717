/*
 * Keeps the process's login record behind one mutex and fills it from two store API refreshes that
 * run on worker threads. Each refresh reads the current token first and makes its request without
 * the lock. It then hands its result to an Apply or Clear method, which takes the lock and drops
 * the result when the saved token has changed meanwhile. Token, account name and login type are
 * read from app::LoginStore; a refreshed account name overrides the saved one until the next load,
 * save or clear. Refresh 2 brackets its request with WM_LOGIN_BUTTON_STATE posts, and the thread
 * starters catch every exception so none leaves a worker.
 */
#include "account/login_state.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "account/machine_code.h"
#include "app/diag_log.h"
#include "app/settings.h"
#include "net/api_call.h"
#include "net/url_download.h"
#include "platform/codepage.h"

namespace lumat::account {

namespace {

// The product this client is to the store.
constexpr int kProductId = 2;
// The login check's URL is built in a buffer of 2048 bytes.
constexpr size_t kUserInfoV2UrlBytes = 2047;

app::LoginStore& Store() {
    return app::LoginStore::Instance();
}

// An empty poster makes every post a no-op, which refreshes run without a window rely on; lParam
// is always 0.
void Post(const MessagePoster& post, UINT message, WPARAM wParam) {
    if (post)
        post(message, wParam, 0);
}

}  // namespace

LoginState& LoginState::Instance() {
    static LoginState state;
    return state;
}

// The record and the three login fields from LoginStore are read under the same lock, so one copy
// never mixes two logins.
LoginSnapshot LoginState::Snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    LoginSnapshot copy = record_;
    copy.token = Store().Token();
    copy.accountName = refreshedAccountName_ ? *refreshedAccountName_ : Store().AccountName();
    copy.loginType = Store().LoginType();
    return copy;
}

std::wstring LoginState::Token() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return Store().Token();
}

std::wstring LoginState::UserIdText() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return record_.userIdText;
}

bool LoginState::IsVip() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return record_.vip;
}

// Dropping the refreshed name makes Snapshot fall back to LoginStore's account name; the rest of
// the record stays.
void LoginState::Load(const std::filesystem::path& headPicture) {
    std::lock_guard<std::mutex> guard(mutex_);
    Store().Load();
    refreshedAccountName_.reset();
    record_.headPicture = headPicture;
}

void LoginState::SetHeadPicture(const std::filesystem::path& headPicture) {
    std::lock_guard<std::mutex> guard(mutex_);
    record_.headPicture = headPicture;
}

void LoginState::SaveLogin(const std::wstring& token, const std::wstring& accountName,
                           uint32_t loginType) {
    std::lock_guard<std::mutex> guard(mutex_);
    Store().Save(&token, &accountName, loginType);
    ClearLocked();
}

void LoginState::ClearLogin() {
    std::lock_guard<std::mutex> guard(mutex_);
    Store().Clear();
    ClearLocked();
}

// Callers hold mutex_. Every field is reset except headPicture, which is moved out and back
// because it is where the picture lives rather than the user's data.
void LoginState::ClearLocked() {
    std::filesystem::path headPicture = std::move(record_.headPicture);
    record_ = LoginSnapshot{};
    record_.headPicture = std::move(headPicture);
    refreshedAccountName_.reset();
}

bool LoginState::ApplyUserInfo(const std::wstring& sentToken, const UserInfoV1& info) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A reply is dropped when a logout or another login overtook it: sent "A", now "B" is saved,
    // so nothing is applied.
    if (Store().Token() != sentToken)
        return false;
    record_.userIdText = info.userIdText;
    record_.stopTime = info.stopTime;
    record_.startTime = info.startTime;
    record_.inviteCode = info.inviteCode;
    record_.levelText = info.levelText;
    record_.points = info.points;
    record_.userId = info.userId;
    refreshedAccountName_ = info.accountName;
    // VIP follows from either period being present; the period texts themselves are not checked.
    record_.vip = !info.stopTime.empty() || !info.startTime.empty();
    return true;
}

bool LoginState::ApplyUserInfoV2(const std::wstring& sentToken, const UserInfoV2& info) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (Store().Token() != sentToken)
        return false;
    record_.userIdText = info.userIdText;
    record_.userId = info.userId;
    // The name only overrides what Snapshot reports; LoginStore keeps the saved account name.
    refreshedAccountName_ = platform::Utf8ToWide(info.userNameBytes);
    record_.userNameBytes = info.userNameBytes;
    record_.levelText = platform::Utf8ToWide(info.levelBytes);
    record_.levelBytes = info.levelBytes;
    record_.points = info.unfreezePoints;
    // Points keep the sign, available points do not: -5 gives points -5 and availablePoints 0.
    record_.availablePoints = std::max(info.unfreezePoints, 0);
    record_.inviteCodeBytes = info.inviteCodeBytes;
    record_.headPictureUrl = info.headPictureUrl;
    record_.userType = info.userType;
    record_.tokenBytes = info.tokenBytes;
    record_.lastRefreshTime = info.refreshTime;
    return true;
}

// Returns whether the clear happened, so the caller posts a forced logout only for the login it
// checked.
bool LoginState::ClearAfterFailedCheck(const std::wstring& sentToken) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (Store().Token() != sentToken)
        return false;
    Store().Clear();
    ClearLocked();
    return true;
}

RefreshSettings RefreshSettings::FromConfiguration() {
    const app::ServersConfig& servers = app::ServersConfig::Get();
    RefreshSettings settings;
    settings.apiBase = servers.Base(app::ServerRole::Api);
    settings.storeBase = servers.Base(app::ServerRole::Store);
    settings.caFile = servers.caFile;
    settings.machineCode = MachineUid();
    settings.partnerId = app::OemConfig::Current().partnerId;
    return settings;
}

void RefreshUserInfo(LoginState& state, const RefreshSettings& settings,
                     const platform::CancelToken& cancel) {
    // Read before the request so ApplyUserInfo can reject a reply that a later login or logout
    // overtook; unlike refresh 2, an empty token does not stop this refresh.
    std::wstring token = state.Token();
    net::ApiCall call;
    call.operation = net::ApiOperation::PostWithToken;
    call.url = settings.apiBase + net::kUserInfoPath;
    // False here, while refresh 2 sets keepUtf8 and decodes the raw bytes itself with Utf8ToWide.
    call.keepUtf8 = false;
    call.caFile = settings.caFile;
    call.cancel = cancel;
    net::ApiReply reply = net::CallApi(call);
    // The user is told nothing, as before, but a store that cannot be reached leaves a trace
    // for whoever reads the error log.
    if (reply.status() == net::ApiReply::Status::NoReply)
        app::ErrorLog(L"RefreshUserInfo: no reply from %ls", call.url.c_str());
    // A reply that is not ok, a cancelled one included, returns without touching the state.
    if (!reply.ok())
        return;

    UserInfoV1 info;
    // The numeric id becomes its decimal text, e.g. 42 gives L"42".
    info.userIdText = std::to_wstring(reply.DataInt("id"));
    info.stopTime = reply.DataBytes("stop_time");
    info.startTime = reply.DataBytes("start_time");
    info.inviteCode = reply.DataText("invite_code");
    info.levelText = reply.DataText("level");
    info.points = reply.DataInt("point");
    info.userId = reply.DataUInt("user_id");
    info.accountName = reply.DataText("user");
    if (!state.ApplyUserInfo(token, info))
        return;

    // The picture is fetched after the record is published, so a slow picture server
    // never holds back the user area; a failed download keeps the previous picture.
    std::string pictureUrl = reply.DataBytes("head_pic");
    // Read back from the state because the path is set through SetHeadPicture or Load; an empty
    // path means no download.
    std::filesystem::path picture = state.Snapshot().headPicture;
    if (!pictureUrl.empty() && !picture.empty())
        net::DownloadUrlToFile(pictureUrl, picture, settings.caFile, net::kMaxSmallDownloadBytes,
                               cancel);
}

void RefreshUserInfoV2(LoginState& state, const RefreshSettings& settings,
                       const MessagePoster& post, const platform::CancelToken& cancel) {
    std::wstring token = state.Token();
    // Nobody logged in: nothing is posted, so the login button is never disabled.
    if (token.empty())
        return;
    // wParam 0 disables btnLogin; every later path reaches the wParam 1 post at the end, and the
    // thread wrapper posts it when something throws.
    Post(post, WM_LOGIN_BUTTON_STATE, 0);

    // The same ANSI bytes go into the token header and into tokenBytes, so the record holds the
    // token exactly as sent.
    std::string tokenBytes = platform::WideToAnsi(token);
    net::ApiCall call;
    call.operation = net::ApiOperation::PostWithHeaders;
    call.url =
        settings.apiBase + net::FormatUrl(net::kUserInfoV2Format,
                                          {kProductId, settings.machineCode, settings.partnerId});
    call.keepUtf8 = true;
    call.headerLines = {net::kJsonContentTypeLine, net::kXhrLine, net::TokenHeaderLine(tokenBytes)};
    call.requireLeadingBrace = true;
    // 2047 is a 2048-byte URL buffer less its terminating zero.
    call.maxUrlBytes = kUserInfoV2UrlBytes;
    call.caFile = settings.caFile;
    call.cancel = cancel;
    net::ApiReply reply = net::CallApi(call);

    if (reply.status() == net::ApiReply::Status::Cancelled) {
        // Called off (the main window is closing): the server said nothing about the
        // login, so it stays saved for the next start.
    } else if (reply.ok()) {
        UserInfoV2 info;
        info.userIdText = std::to_wstring(reply.DataInt("id"));
        info.userId = reply.DataUInt("user_id");
        info.userNameBytes = reply.DataBytes("user");
        info.levelBytes = reply.DataBytes("level");
        info.unfreezePoints = reply.DataInt("unfreeze_point");
        info.inviteCodeBytes = reply.DataBytes("invite_code");
        info.headPictureUrl = reply.DataBytes("head_pic");
        info.userType = reply.DataUInt("user_type");
        info.tokenBytes = tokenBytes;
        // Seconds since 1970, stored as lastRefreshTime when the reply is applied.
        info.refreshTime = static_cast<int64_t>(std::time(nullptr));
        if (state.ApplyUserInfoV2(token, info))
            Post(post, WM_USERINFO_READY, 1);
    } else if (state.ClearAfterFailedCheck(token) && reply.errId() == -2) {
        Post(post, WM_FORCE_LOGOUT, 0);
    }
    Post(post, WM_LOGIN_BUTTON_STATE, 1);
}

std::thread StartRefreshUserInfo(LoginState& state, RefreshSettings settings,
                                 platform::CancelToken cancel) {
    // The state is captured by reference, so the caller must join before it goes away; refresh 1
    // has no button to restore when it throws.
    return std::thread([&state, settings = std::move(settings), cancel = std::move(cancel)] {
        try {
            RefreshUserInfo(state, settings, cancel);
        } catch (...) {
            LUMAT_TRACE_CAUGHT();
        }
    });
}

std::thread StartRefreshUserInfoV2(LoginState& state, RefreshSettings settings, MessagePoster post,
                                   platform::CancelToken cancel) {
    return std::thread([&state, settings = std::move(settings), post = std::move(post),
                        cancel = std::move(cancel)] {
        try {
            RefreshUserInfoV2(state, settings, post, cancel);
        } catch (...) {
            LUMAT_TRACE_CAUGHT();
            // The button was disabled before anything could throw; give it back.
            Post(post, WM_LOGIN_BUTTON_STATE, 1);
        }
    });
}

void RefreshWebLogin(IWebLoginView& view, const LoginState& state, const std::wstring& storeBase,
                     const std::filesystem::path& dataDir) {
    // Cookie folder and bridge are set before navigating, so the page loads with both in place.
    view.SetCookieJarPath(dataDir);
    view.AttachBridge();
    std::wstring token = state.Token();
    // An empty token leads to the logout page; otherwise the token fills the %s of the
    // refreshWebLogin path.
    if (token.empty())
        view.Navigate(storeBase + kLogoutPagePath);
    else
        view.Navigate(storeBase + net::FormatUrl(kRefreshWebLoginFormat, {token}));
}

void Logout(LoginState& state, IWebLoginView* view, const std::wstring& storeBase) {
    // The state is cleared first and always; a null view only skips the logout page.
    state.ClearLogin();
    if (view)
        view->Navigate(storeBase + kLogoutPagePath);
}

}  // namespace lumat::account
