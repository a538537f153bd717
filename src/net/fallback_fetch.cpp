/*
 * Fetches a short text by HTTP GET through up to three stacks in turn: CTextRequest over libcurl,
 * then a hand-written HTTP/1.1 request on a non-blocking IPv4 socket, then platform::HttpSend with
 * the system proxy and then directly. A stage runs only when the one before returned empty text
 * and the token is not cancelled, and an exception inside a stage ends that stage with empty text.
 * The socket stage splits the URL, resolves the host, connects, sends and receives once. Each of
 * its waits goes through WaitForSocket, which polls the socket beside a CancelWakeFd descriptor so
 * that a cancel ends it. SocketReplyText then cuts the braced text out of that single buffer.
 */
#include "net/fallback_fetch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "app/diag_log.h"
#include "net/curl_support.h"
#include "platform/cancel.h"
#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/http.h"
#include "platform/url.h"

namespace lumat::net {

namespace {

// Host names and paths longer than this many characters are not split (the buffers of the
// URL splitting are 2048 characters with their terminator).
constexpr size_t kMaxUrlPartChars = 2047;
constexpr int kDefaultSocketPort = 80;

// What SplitUrl takes from an http URL; the port stays 80 when the parsed URL carries no port
// text.
struct SocketTarget {
    std::wstring host;
    std::wstring pathAndQuery;
    int port = kDefaultSocketPort;
};

bool SplitUrl(const std::wstring& url, SocketTarget& target) {
    std::optional<platform::UrlParts> parts = platform::ParseUrl(platform::WideToUtf8(url));
    // The socket speaks plain HTTP only. An https URL is never asked this way: its path and
    // query would travel in clear text, and an answer would come from whoever is on the
    // path, which is exactly what a failed TLS stage may be the work of.
    if (!parts || parts->scheme != "http" || parts->host.empty())
        return false;
    // std::stoi throws on text that is not a number, and the exception reaches SocketStage's
    // catch, which logs it and returns empty text.
    if (!parts->defaultedPort.empty())
        target.port = std::stoi(parts->defaultedPort);
    target.host = platform::Utf8ToWide(parts->host);
    target.pathAndQuery = platform::Utf8ToWide(parts->PathAndQuery());
    // The lengths are checked after conversion, so a URL with a 3000-character path is still split
    // into target but yields false.
    return target.host.size() <= kMaxUrlPartChars && target.pathAndQuery.size() <= kMaxUrlPartChars;
}

// A dotted IPv4 literal is taken as it stands with no lookup; any other name takes the first IPv4
// answer of getaddrinfo, which blocks and which a cancel cannot interrupt.
bool ResolveIpv4(const std::string& host, in_addr& address) {
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Waits until the socket is ready for events, the time runs out (timeoutMs; 0: no limit)
// or the wake descriptor turns readable (a cancel). True only when the socket is ready.
bool WaitForSocket(int fd, short events, int timeoutMs, int wakeFd) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once so that a poll retried after EINTR waits only for the time that
    // is left. With timeoutMs 0 it is never read.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd set[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        int wait = -1;
        if (timeoutMs != 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Clamped at 0 so that a deadline already passed gives one poll that returns at once;
            // a negative value would become -1, which poll takes as no limit.
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        int ready = poll(set, 2, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        // 0 means the time ran out. A cancel wins even when the socket became ready in the same
        // poll.
        if (ready <= 0 || (set[1].revents & POLLIN) != 0)
            return false;
        // revents also carries POLLERR or POLLHUP, so a socket error counts as ready here, and the
        // caller's next call reports it.
        return set[0].revents != 0;
    }
}

// The socket is non-blocking throughout, so that every wait is a poll that a cancel can
// end: connecting, sending and the receive are each bounded by timeoutMs, as the send and
// receive time-outs of a blocking socket would bound them.
bool ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs, int wakeFd) {
    const auto* target = reinterpret_cast<const sockaddr*>(&address);
    // A non-blocking connect normally fails with EINPROGRESS; it can succeed at once, for example
    // on loopback.
    if (connect(fd, target, sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS || !WaitForSocket(fd, POLLOUT, timeoutMs, wakeFd))
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    // POLLOUT only says the connect attempt ended; SO_ERROR says whether it succeeded.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool SendWithin(int fd, const std::string& bytes, int timeoutMs, int wakeFd) {
    size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL, a peer that has closed gives EPIPE here instead of a SIGPIPE that
        // would end the process.
        ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait for writability gets the whole timeoutMs again.
            if (!WaitForSocket(fd, POLLOUT, timeoutMs, wakeFd))
                return false;
            continue;
        }
        if (sent <= 0)
            return false;
        // A partial send moves on: of a 200-byte request with 120 bytes sent, the next send offers
        // the remaining 80.
        done += static_cast<size_t>(sent);
    }
    return true;
}

std::wstring SocketStageBody(const std::wstring& url, int timeoutMs,
                             const platform::CancelToken& cancel) {
    SocketTarget target;
    if (!SplitUrl(url, target) || cancel.IsCancelled())
        return {};
    // These same converted bytes serve both the lookup and the HOST header.
    std::string host = platform::WideToAnsi(target.host);
    in_addr address{};
    if (!ResolveIpv4(host, address) || cancel.IsCancelled())
        return {};
    platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!fd.valid())
        return {};
    // Declared after fd, so it is destroyed first and its callback is unregistered before the
    // socket closes.
    platform::CancelWakeFd wake(cancel);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(target.port));
    peer.sin_addr = address;
    if (!ConnectWithin(fd.get(), peer, timeoutMs, wake.Fd()))
        return {};
    std::string request = "GET " + platform::WideToAnsi(target.pathAndQuery) +
                          " HTTP/1.1\r\nHOST:" + host + "\r\nConnection: Close\r\n\r\n";
    if (!SendWithin(fd.get(), request, timeoutMs, wake.Fd()))
        return {};

    char buffer[kSocketReceiveBytes];
    ssize_t received;
    // The receive is retried only on EINTR, EAGAIN or EWOULDBLOCK after a wait that reported
    // readable. A recv returning 0 (the peer closed with nothing sent) ends the stage with empty
    // text.
    do {
        if (!WaitForSocket(fd.get(), POLLIN, timeoutMs, wake.Fd()))
            return {};
        received = recv(fd.get(), buffer, sizeof buffer, 0);
    } while (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    if (received <= 0)
        return {};
    return SocketReplyText(std::string_view(buffer, static_cast<size_t>(received)));
}

}  // namespace

// The search for '{' starts after the blank line, so braces in the header are skipped. For
// "HTTP/1.1 200 OK\r\n\r\nx{\"a\":1}y" the result is {"a":1}. The empty result when close < open
// covers a '}' that appears only in the header.
std::wstring SocketReplyText(std::string_view data) {
    size_t headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return {};
    size_t open = data.find('{', headEnd + 4);
    if (open == std::string_view::npos)
        return {};
    size_t close = data.rfind('}');
    if (close == std::string_view::npos || close < open)
        return {};
    return platform::AnsiToWide(data.substr(open, close - open + 1));
}

std::wstring SocketStage(const std::wstring& url, int timeoutMs,
                         const platform::CancelToken& cancel) {
    // Catches anything SocketStageBody throws, such as the exception from std::stoi, and logs it.
    try {
        return SocketStageBody(url, timeoutMs, cancel);
    } catch (...) {
        app::ErrorLog(L"GetStringFromUrl except.");
        return {};
    }
}

std::wstring DesktopStackStage(const std::wstring& url, bool replyIsUtf8, int timeoutMs,
                               const std::filesystem::path& caFile,
                               const platform::CancelToken& cancel) {
    // The system proxy is tried first and a direct connection second. The cancel check stops the
    // second attempt once the first was called off.
    for (platform::ProxyMode proxy : {platform::ProxyMode::System, platform::ProxyMode::Direct}) {
        if (cancel.IsCancelled())
            return {};
        platform::HttpRequest request;
        request.url = platform::WideToUtf8(url);
        request.proxy = proxy;
        // Rounds up to whole seconds: 1500 ms gives 2 and 0 gives 0.
        request.timeoutSeconds = static_cast<unsigned>((timeoutMs + 999) / 1000);
        request.maxBodyBytes = kDesktopReadBytes;
        request.singleRead = true;
        request.caFile = caFile.string();
        // A negative timeoutMs gives 0 here, as 0 does.
        request.deadlineMs = timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0;
        request.cancel = cancel;
        platform::HttpResponse response = platform::HttpSend(request);
        std::wstring text =
            replyIsUtf8 ? platform::Utf8ToWide(response.body) : platform::AnsiToWide(response.body);
        // Empty text, whether from a failed transfer or from an empty or undecodable body, moves
        // on to the direct attempt.
        if (!text.empty())
            return text;
    }
    return {};
}

std::wstring GetStringFromUrl(const std::wstring& url, bool replyIsUtf8) {
    return GetStringFromUrl(url, replyIsUtf8, FallbackOptions{});
}

std::wstring GetStringFromUrl(const std::wstring& url, bool replyIsUtf8,
                              const FallbackOptions& options) {
    std::wstring result;
    try {
        CTextRequest request(options.caFile);
        request.replyIsUtf8 = replyIsUtf8;
        request.timeoutSeconds = options.limits.curlTotalSeconds;
        request.connectTimeoutSeconds = options.limits.curlConnectSeconds;
        request.cancel = options.cancel;
        result = request.GetText(url);
    } catch (...) {
        // An exception in the libcurl stage counts as an empty result, so the socket stage still
        // runs.
        result.clear();
    }
    // A fetch that was called off tries no further stage.
    if (result.empty() && !options.cancel.IsCancelled()) {
        app::DebugTrace(L"Try socket\n");
        result = SocketStage(url, options.limits.socketTimeoutMs, options.cancel);
    }
    // Checked again because a cancel can arrive during the socket stage.
    if (result.empty() && !options.cancel.IsCancelled()) {
        app::DebugTrace(L"Try api\n");
        try {
            result = DesktopStackStage(url, replyIsUtf8, options.limits.desktopTimeoutMs,
                                       options.caFile, options.cancel);
        } catch (...) {
            result.clear();
        }
    }
    return result;
}

}  // namespace lumat::net
