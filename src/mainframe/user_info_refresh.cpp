/*
 * Runs each user-info refresh on its own thread and keeps one worker record per refresh: the
 * thread and a shared done flag. Start first joins and drops finished workers, then launches a
 * refresh that posts WM_USERINFO_READY only while uncancelled and under the same login.
 */
#include "mainframe/user_info_refresh.h"

#include <algorithm>

#include "app/diag_log.h"

namespace lumat::mainframe {

UserInfoRefreshThreads::~UserInfoRefreshThreads() {
    JoinAll();
}

void UserInfoRefreshThreads::Start(account::LoginState& state, account::RefreshSettings settings,
                                   account::MessagePoster post, platform::CancelToken cancel) {
    // This never blocks for long, because a thread sets its flag only as its last step.
    JoinFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The token is copied before the thread starts, so a logout or new login during the refresh
    // changes state.Token() and suppresses the post.
    std::wstring token = state.Token();
    std::thread thread([&state, settings = std::move(settings), post = std::move(post),
                        cancel = std::move(cancel), token = std::move(token), done] {
        try {
            account::RefreshUserInfo(state, settings, cancel);
            // A logout or another login that came meanwhile owns the user area now.
            if (!cancel.IsCancelled() && !token.empty() && state.Token() == token && post)
                post(WM_USERINFO_READY, 1, 0);
        } catch (...) {
            LUMAT_TRACE_CAUGHT();
        }
        // This sits outside the try, so a refresh that threw still counts as finished and gets
        // joined.
        done->store(true);
    });
    m_workers.push_back(Worker{std::move(thread), std::move(done)});
}

void UserInfoRefreshThreads::JoinFinished() {
    // Unfinished workers move to the front. For example, flags false,true,false become
    // false,false,true, and finished then points at the third record.
    auto finished = std::stable_partition(m_workers.begin(), m_workers.end(),
                                          [](const Worker& w) { return !w.done->load(); });
    for (auto it = finished; it != m_workers.end(); ++it)
        if (it->thread.joinable())
            it->thread.join();
    m_workers.erase(finished, m_workers.end());
}

void UserInfoRefreshThreads::JoinAll() {
    for (Worker& worker : m_workers)
        if (worker.thread.joinable())
            worker.thread.join();
    m_workers.clear();
}

}  // namespace lumat::mainframe
