#pragma once

// The user-info refreshes the main window starts after every command that may change the
// account (a login, a purchase, a referral code, a download). Each runs on a thread of its
// own; the window keeps them all and joins them when it goes, so no refresh outlives the
// window that asked for it, and finished ones are joined whenever a new one starts so that
// their number stays small however often the user clicks.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "account/login_state.h"
#include "platform/cancel.h"

namespace lumat::mainframe {

class UserInfoRefreshThreads {
  public:
    UserInfoRefreshThreads() = default;
    // Joins every refresh: the owner cancels their token first, so this does not wait out
    // a slow server.
    ~UserInfoRefreshThreads();
    UserInfoRefreshThreads(const UserInfoRefreshThreads&) = delete;
    UserInfoRefreshThreads& operator=(const UserInfoRefreshThreads&) = delete;

    // Starts refresh 1 for the login held now. When it ends, uncancelled and with that login
    // still current, it posts WM_USERINFO_READY (wParam 1) so the user area shows what the
    // store reported (the nickname, for one); the panel reads the record when it opens.
    void Start(account::LoginState& state, account::RefreshSettings settings,
               account::MessagePoster post, platform::CancelToken cancel);

    // Refreshes started and not yet joined (finished or not).
    size_t Kept() const { return m_workers.size(); }
    void JoinAll();

  private:
    void JoinFinished();

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> m_workers;
};

}  // namespace lumat::mainframe
