#pragma once

// The channel through which a later start asks the running client to bring its window
// forward: a Unix stream socket beside the instance lock (instance_lock.h), served by the
// lock holder on the GLib main loop. It works whatever the display server is.
//
// A request is one line, at most kRaiseRequestMax bytes with its line feed:
//
//   raise              bring the main window forward
//   raise <token>      the same, handing over the activation token or startup id the desktop
//                      gave the later start, so that the window manager or compositor lets
//                      the window take the focus (printable ASCII without blanks, at most
//                      kActivationTokenMax characters)
//
// The answer is the line "ok", or "error" for anything else. Connections from another user,
// over-long or malformed lines and peers that stay silent for kRaisePeerTimeoutMs are
// dropped; none of them reaches the handler.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/instance_lock.h"

namespace lumat::platform {

inline constexpr size_t kRaiseRequestMax = 512;
inline constexpr size_t kActivationTokenMax = 256;
inline constexpr int kRaisePeerTimeoutMs = 2000;

struct RaiseRequest {
    std::string activationToken;  // empty when the later start had none
};

// Parses one request line without its line feed; false when it is not a valid request.
bool ParseRaiseRequest(std::string_view line, RaiseRequest* request);

// The activation token this process was started with: XDG_ACTIVATION_TOKEN (Wayland) or
// DESKTOP_STARTUP_ID (X11), when valid; empty otherwise.
std::string ActivationTokenFromEnvironment();

class RaiseListener {
  public:
    using Handler = std::function<void(const RaiseRequest&)>;

    // Serves the socket beside a held lock on the default GLib main context, calling handler
    // there for each valid request after the answer is sent. A socket left by a holder that
    // crashed is replaced; a symlink or anything else in its place, or another user's
    // socket, is left alone and no channel is made. Null, with the reason in why, when the
    // lock is not held or the socket cannot be made.
    static std::unique_ptr<RaiseListener> Open(const InstanceLock& lock, Handler handler,
                                               std::string* why = nullptr);

    // Stops serving and removes the socket, while the lock is still held.
    ~RaiseListener();
    RaiseListener(const RaiseListener&) = delete;
    RaiseListener& operator=(const RaiseListener&) = delete;

  private:
    struct Peer;
    // The main loop's callbacks, which reach the members below.
    struct Callbacks;
    RaiseListener(UniqueFd folderFd, UniqueFd listenFd, ino_t socketInode, Handler handler);
    void Accept();
    // Reads what the peer sent and answers a whole line. True when the peer is finished
    // with; valid then says whether request holds a request to carry out.
    bool Serve(Peer* peer, RaiseRequest* request, bool* valid);
    void Drop(Peer* peer);

    UniqueFd folderFd_;
    UniqueFd listenFd_;
    ino_t socketInode_;
    unsigned listenSource_ = 0;
    Handler handler_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

enum class RaiseReply {
    Answered,    // the holder took the request
    Refused,     // the holder answered something other than "ok"
    NoAnswer,    // connected, but no answer came within the time given
    NoListener,  // nothing listens at the socket (the holder is starting or has none)
};

// Sends a raise request to the holder of lock's folder and waits at most timeoutMs for its
// answer. Never blocks longer, even when the holder's queue is full.
RaiseReply AskHolderToRaise(const InstanceLock& lock, std::string_view activationToken,
                            int timeoutMs);

}  // namespace lumat::platform
