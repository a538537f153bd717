#pragma once

// Waiting for slow work, such as a request to a server, from the window thread without
// freezing the program. The work runs on a worker thread while the window thread runs a
// nested main loop, as a modal dialog does: every window keeps painting, timers fire and
// posted messages are delivered, while input to the waiting window is held (the window is
// disabled, so clicks and keys meant for it, its controls and its web views are dropped;
// it still paints). The loop sleeps until something happens: the worker wakes it when it
// is done, and nothing polls.
//
// The wait is called off when the waiting window is destroyed or the program's quit is
// posted while it runs: the work's token is cancelled, and work that watches its token
// (every transfer of src/net and src/platform/http does) ends at once. The wait still
// lasts until the worker has returned, so the work may safely refer to what the caller
// holds; then it reports that it was called off, and the caller must not touch the window
// (it may be gone) or show anything more.
//
// Waits may nest: a handler that runs inside one wait's loop may wait again, on the same
// window or another; each returns once its own work is done and the nested ones it
// contains have returned. The window's input is given back by the wait that held it.
//
// Window thread only. Called from any other thread (which has no loop to keep going), the
// work simply runs on the calling thread.

#include <functional>
#include <optional>
#include <type_traits>

#include "platform/cancel.h"
#include "uilib/ui_defs.h"

namespace DuiLib {

using lumat::platform::CancelToken;

// Runs job on a worker thread and waits as described above; window may be null (nothing
// is held, the wait is called off only by a quit). True when the job ran to its end
// without the wait being called off. An exception that leaves the job is thrown again
// here, once the worker has ended.
bool RunJobWhileWaiting(HWND window, std::function<void(const CancelToken&)> job);

// The same for work that returns a value: the value, or nothing when the wait was called
// off (whatever the work returned then is dropped).
template <class Work>
auto RunWhileWaiting(HWND window, Work&& work)
    -> std::optional<std::invoke_result_t<Work&, const CancelToken&>> {
    using Result = std::invoke_result_t<Work&, const CancelToken&>;
    static_assert(!std::is_void_v<Result>, "work without a result: use RunJobWhileWaiting");
    std::optional<Result> result;
    if (!RunJobWhileWaiting(window,
                            [&](const CancelToken& cancel) { result.emplace(work(cancel)); }))
        return std::nullopt;
    return result;
}

}  // namespace DuiLib
