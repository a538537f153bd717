#pragma once

// Calling off work that runs on another thread. Whoever may end the work early (a window that
// closes, a dialog that is dismissed) keeps a CancelSource and hands the work its CancelToken.
// The work either asks the token between steps or, while it is blocked in something that
// cannot ask (a transfer, a poll), registers a CancelCallback that interrupts it: cancels a
// GCancellable, wakes a libcurl multi handle, or writes to a descriptor the poll watches
// (CancelWakeFd).
//
// The types stand on std::stop_source and std::stop_token, so registering, cancelling and
// unregistering never race: a callback runs exactly once, and destroying a CancelCallback
// while its function runs on the cancelling thread waits for that function to return. What
// the function touches therefore only has to outlive the CancelCallback object.

#include <functional>
#include <optional>
#include <stop_token>

namespace lumat::platform {

class CancelToken {
  public:
    // A token nobody can cancel: for callers that have no reason to call their work off.
    CancelToken() = default;

    bool IsCancelled() const noexcept { return token_.stop_requested(); }
    // False for a token nobody can cancel; work may then skip setting up its interruption.
    bool MayBeCancelled() const noexcept { return token_.stop_possible(); }

  private:
    friend class CancelSource;
    friend class CancelCallback;
    explicit CancelToken(std::stop_token token) : token_(std::move(token)) {}

    std::stop_token token_;
};

class CancelSource {
  public:
    CancelSource() = default;

    CancelToken Token() const { return CancelToken(source_.get_token()); }
    // Cancels every token of this source and runs their callbacks on the calling thread.
    // True for the call that cancelled, false when it was cancelled already.
    bool Cancel() noexcept { return source_.request_stop(); }
    bool IsCancelled() const noexcept { return source_.stop_requested(); }

  private:
    std::stop_source source_;
};

// Runs a function once when the token is cancelled: on the cancelling thread, or at once on
// the constructing thread when the token is cancelled already. The function must not throw
// (it may run inside CancelSource::Cancel, which cannot report a failure). Unregistered when
// the object goes.
class CancelCallback {
  public:
    CancelCallback(const CancelToken& token, std::function<void()> onCancel);
    CancelCallback(const CancelCallback&) = delete;
    CancelCallback& operator=(const CancelCallback&) = delete;

  private:
    std::stop_callback<std::function<void()>> callback_;
};

// A descriptor that becomes readable once the token is cancelled, to put beside a socket in
// a poll set: a blocked poll then wakes on the cancel at once, with no timer. Fd() is -1
// when the token can never be cancelled or no descriptor could be made; poll ignores a
// negative descriptor, so the set still works, without the wake-up.
class CancelWakeFd {
  public:
    explicit CancelWakeFd(const CancelToken& token);
    ~CancelWakeFd();
    CancelWakeFd(const CancelWakeFd&) = delete;
    CancelWakeFd& operator=(const CancelWakeFd&) = delete;

    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::optional<CancelCallback> callback_;
};

}  // namespace lumat::platform
