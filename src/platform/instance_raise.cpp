/*
 * Serves and uses the raise channel: the lock holder's listener, driven by GLib callbacks, and the
 * later start's client side in AskHolderToRaise. Open binds the socket through the lock's
 * duplicated folder descriptor after replacing any stale socket, and records the new socket's
 * inode so the destructor removes only its own. Each accepted peer gets a read source and a
 * timeout source, and whichever fires first ends the peer through Drop, which removes the other.
 * Serve gathers bytes up to a line feed and answers "ok" or "error". PeerReady calls the handler
 * only after the peer has been dropped, so the handler may even destroy the listener.
 */
#include "platform/instance_raise.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace lumat::platform {

namespace {

constexpr char kRaiseVerb[] = "raise";
constexpr char kAnswerOk[] = "ok\n";
constexpr char kAnswerError[] = "error\n";
// More peers than this at once are turned away; a real later start is one quick peer.
constexpr size_t kMaxPeers = 8;
constexpr int kListenBacklog = 8;

// One to kActivationTokenMax characters, each printable ASCII from '!' to '~'; "ab cd" fails on
// its blank.
bool ValidToken(std::string_view token) {
    if (token.empty() || token.size() > kActivationTokenMax)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c <= '~'; });
}

// The address is zeroed first; the copy includes the terminating NUL, which is why the size check
// is strict.
bool FillAddress(const std::filesystem::path& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.native().size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.native().size() + 1);
    return true;
}

// SO_PEERCRED gives the credentials of the process on the other end; both sides use it to refuse
// other users.
bool PeerIsThisUser(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == geteuid();
}

}  // namespace

// Examples: "raise" gives an empty token, "raise abc" gives "abc", while "raisex", "raise " and
// "rai" are all rejected; the substr call clamps, so a short line simply compares unequal.
bool ParseRaiseRequest(std::string_view line, RaiseRequest* request) {
    const std::string_view verb = kRaiseVerb;
    if (line.substr(0, verb.size()) != verb)
        return false;
    std::string_view rest = line.substr(verb.size());
    if (rest.empty()) {
        request->activationToken.clear();
        return true;
    }
    if (rest[0] != ' ' || !ValidToken(rest.substr(1)))
        return false;
    request->activationToken = std::string(rest.substr(1));
    return true;
}

std::string ActivationTokenFromEnvironment() {
    // XDG_ACTIVATION_TOKEN is tried first; an invalid value there falls through to
    // DESKTOP_STARTUP_ID.
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && ValidToken(value))
            return value;
    }
    return {};
}

// received keeps a partial line between wakeups; a source id is zeroed once its source has ended,
// so Drop removes only live ones; owner lets the static callbacks reach the listener.
struct RaiseListener::Peer {
    UniqueFd fd;
    std::string received;
    guint ioSource = 0;
    guint timeoutSource = 0;
    RaiseListener* owner = nullptr;
};

struct RaiseListener::Callbacks {
    static gboolean ListenerReady(gint, GIOCondition, gpointer self) {
        static_cast<RaiseListener*>(self)->Accept();
        return G_SOURCE_CONTINUE;
    }

    static gboolean PeerReady(gint, GIOCondition, gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        RaiseListener* owner = peer->owner;
        RaiseRequest request;
        bool valid = false;
        // False means the socket would block with no whole line yet, so the source stays for the
        // next wakeup.
        if (!owner->Serve(peer, &request, &valid))
            return G_SOURCE_CONTINUE;
        // The source ends by this return; Drop must not remove it again.
        peer->ioSource = 0;
        owner->Drop(peer);
        if (valid) {
            // The handler may show windows or even end the listener: it runs last, from a
            // copy, and nothing of the listener is touched after it.
            Handler handler = owner->handler_;
            try {
                handler(request);
            } catch (...) {
                // Nothing may unwind into the main loop; the request is simply lost.
            }
        }
        return G_SOURCE_REMOVE;
    }

    // Fires when no whole line arrived within kRaisePeerTimeoutMs; the peer is closed without an
    // answer.
    static gboolean PeerTimedOut(gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        peer->timeoutSource = 0;
        peer->owner->Drop(peer);
        return G_SOURCE_REMOVE;
    }
};

std::unique_ptr<RaiseListener> RaiseListener::Open(const InstanceLock& lock, Handler handler,
                                                   std::string* why) {
    std::string ignored;
    if (why == nullptr)
        why = &ignored;
    if (lock.state() != InstanceLock::State::Held) {
        *why = "the instance lock is not held";
        return nullptr;
    }
    sockaddr_un address;
    if (!FillAddress(lock.socketPath(), &address)) {
        *why = "the socket's path does not fit a socket address";
        return nullptr;
    }
    // A descriptor of the listener's own, kept open until the destructor has removed the socket.
    UniqueFd folderFd(fcntl(lock.folderFd(), F_DUPFD_CLOEXEC, 0));
    if (!folderFd.valid()) {
        *why = std::string("dup: ") + std::strerror(errno);
        return nullptr;
    }
    auto fail = [&](std::string reason) -> std::unique_ptr<RaiseListener> {
        *why = std::move(reason);
        return nullptr;
    };

    // Only the lock holder gets here, so whatever socket is in the place was left by an
    // earlier holder that did not end cleanly, and nobody serves it any more.
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a symlink show up as itself, so it fails the socket test and is
    // left alone.
    if (fstatat(folderFd.get(), kInstanceSocketFile, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
            return fail("something other than this user's socket is in the socket's place");
        if (unlinkat(folderFd.get(), kInstanceSocketFile, 0) != 0)
            return fail(std::string("removing the old socket: ") + std::strerror(errno));
    } else if (errno != ENOENT) {
        return fail(std::string("looking at the socket's place: ") + std::strerror(errno));
    }

    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fail(std::string("socket: ") + std::strerror(errno));
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(std::string("bind: ") + std::strerror(errno));
    // The folder keeps everyone else out already; the mode says the same of the socket.
    fchmodat(folderFd.get(), kInstanceSocketFile, 0600, 0);
    // This stat records the inode of the socket just bound; if it or listen fails, that socket is
    // removed again.
    if (fstatat(folderFd.get(), kInstanceSocketFile, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        listen(fd.get(), kListenBacklog) != 0) {
        unlinkat(folderFd.get(), kInstanceSocketFile, 0);
        return fail(std::string("listen: ") + std::strerror(errno));
    }
    // Taken before fd is moved into the listener, which leaves fd empty.
    const int listenFd = fd.get();
    std::unique_ptr<RaiseListener> listener(
        new RaiseListener(std::move(folderFd), std::move(fd), st.st_ino, std::move(handler)));
    // The source holds a raw pointer to the listener; the destructor removes the source before
    // anything else.
    listener->listenSource_ =
        g_unix_fd_add(listenFd, G_IO_IN, &Callbacks::ListenerReady, listener.get());
    return listener;
}

RaiseListener::RaiseListener(UniqueFd folderFd, UniqueFd listenFd, ino_t socketInode,
                             Handler handler)
    : folderFd_(std::move(folderFd)),
      listenFd_(std::move(listenFd)),
      socketInode_(socketInode),
      handler_(std::move(handler)) {}

// Removing the sources first keeps any callback from reaching a listener being freed; the inode
// test below spares a socket that a later holder may have put in the same place.
RaiseListener::~RaiseListener() {
    if (listenSource_ != 0)
        g_source_remove(listenSource_);
    while (!peers_.empty()) Drop(peers_.back().get());
    listenFd_.reset();
    // Removes the socket only when it is still the one this listener made.
    struct stat st {};
    if (fstatat(folderFd_.get(), kInstanceSocketFile, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(st.st_mode) && st.st_ino == socketInode_)
        unlinkat(folderFd_.get(), kInstanceSocketFile, 0);
}

void RaiseListener::Accept() {
    // Drains every pending connection until accept fails with EAGAIN on the non-blocking socket; a
    // refused peer is closed when its UniqueFd leaves scope at continue.
    for (;;) {
        UniqueFd fd(accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!PeerIsThisUser(fd.get()) || peers_.size() >= kMaxPeers)
            continue;
        auto peer = std::make_unique<Peer>();
        peer->fd = std::move(fd);
        peer->owner = this;
        // HUP and ERR wake Serve too, whose recv then sees the end or the error and finishes the
        // peer.
        peer->ioSource =
            g_unix_fd_add(peer->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          &Callbacks::PeerReady, peer.get());
        peer->timeoutSource =
            g_timeout_add(kRaisePeerTimeoutMs, &Callbacks::PeerTimedOut, peer.get());
        peers_.push_back(std::move(peer));
    }
}

bool RaiseListener::Serve(Peer* peer, RaiseRequest* request, bool* valid) {
    char buffer[kRaiseRequestMax];
    for (;;) {
        ssize_t n = recv(peer->fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            peer->received.append(buffer, static_cast<size_t>(n));
            size_t end = peer->received.find('\n');
            if (end != std::string::npos) {
                *valid =
                    end < kRaiseRequestMax &&
                    ParseRaiseRequest(std::string_view(peer->received).substr(0, end), request);
                const char* answer = *valid ? kAnswerOk : kAnswerError;
                // A peer that gave up waiting is no reason to stop: MSG_NOSIGNAL keeps the
                // closed socket from raising SIGPIPE, and the request stands.
                send(peer->fd.get(), answer, std::strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
                return true;
            }
            // No line feed within kRaiseRequestMax bytes: the peer is finished without an answer
            // and valid stays false.
            if (peer->received.size() >= kRaiseRequestMax)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        // End of input or an error before a whole line: nothing to answer.
        return true;
    }
}

// Frees the Peer, so the pointer is dangling afterwards; PeerReady reads owner before calling
// this.
void RaiseListener::Drop(Peer* peer) {
    if (peer->ioSource != 0)
        g_source_remove(peer->ioSource);
    if (peer->timeoutSource != 0)
        g_source_remove(peer->timeoutSource);
    peer->fd.reset();
    auto it = std::find_if(peers_.begin(), peers_.end(),
                           [peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; });
    if (it != peers_.end())
        peers_.erase(it);
}

// The deadline is fixed once, and a negative timeout counts as 0, so retries below never extend
// the wait.
RaiseReply AskHolderToRaise(const InstanceLock& lock, std::string_view activationToken,
                            int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    sockaddr_un address;
    if (!FillAddress(lock.socketPath(), &address))
        return RaiseReply::NoListener;
    UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socketFd.valid())
        return RaiseReply::NoListener;
    const int fd = socketFd.get();

    // A non-blocking connect to a listener whose queue is full fails with EAGAIN instead of
    // waiting for room.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno == EAGAIN ? RaiseReply::NoAnswer : RaiseReply::NoListener;
    // Only a listener of this user is told anything.
    if (!PeerIsThisUser(fd))
        return RaiseReply::NoListener;

    // An invalid or empty token is left out, and the request is then plain "raise".
    std::string request = kRaiseVerb;
    if (ValidToken(activationToken))
        request.append(" ").append(activationToken);
    request += '\n';
    // The socket does not block: a holder whose buffer is full gets no request (EAGAIN).
    if (!SendAll(fd, request))
        return RaiseReply::NoAnswer;

    std::string answer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return RaiseReply::NoAnswer;
        pollfd wait{fd, POLLIN, 0};
        int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return RaiseReply::NoAnswer;
        char buffer[64];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The holder closed the connection: with nothing read that is NoAnswer, and with a partial
        // answer it is Refused.
        if (n <= 0)
            return answer.empty() ? RaiseReply::NoAnswer : RaiseReply::Refused;
        answer.append(buffer, static_cast<size_t>(n));
        // Stops at the first line feed or past 16 bytes; only exactly "ok\n" counts, so "ok\nmore"
        // arriving in one read is Refused.
        if (answer.find('\n') != std::string::npos || answer.size() > 16)
            return answer == kAnswerOk ? RaiseReply::Answered : RaiseReply::Refused;
    }
}

}  // namespace lumat::platform
