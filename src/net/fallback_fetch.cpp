#include "net/fallback_fetch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "app/diag_log.h"
#include "net/curl_support.h"
#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/http.h"

namespace lumat::net {

namespace {

// Host names and paths longer than this many characters are not split (the buffers of the
// URL splitting are 2048 characters with their terminator).
constexpr size_t kMaxUrlPartChars = 2047;
constexpr int kDefaultSocketPort = 80;

struct CurlUrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A text libcurl allocated, freed with curl_free.
std::string TakeUrlPart(CURLU* url, CURLUPart part, bool& present) {
    char* text = nullptr;
    present = curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr;
    std::string value = present ? text : "";
    curl_free(text);
    return value;
}

struct SocketTarget {
    std::wstring host;
    std::wstring pathAndQuery;
    int port = kDefaultSocketPort;
};

bool SplitUrl(const std::wstring& url, SocketTarget& target) {
    std::unique_ptr<CURLU, CurlUrlCleanup> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, platform::WideToUtf8(url).c_str(),
                                0) != CURLUE_OK)
        return false;
    bool present = false;
    // The socket speaks plain HTTP only. An https URL is never asked this way: its path and
    // query would travel in clear text, and an answer would come from whoever is on the
    // path, which is exactly what a failed TLS stage may be the work of.
    std::string scheme = TakeUrlPart(parsed.get(), CURLUPART_SCHEME, present);
    if (scheme != "http")
        return false;
    std::string host = TakeUrlPart(parsed.get(), CURLUPART_HOST, present);
    if (!present || host.empty())
        return false;
    std::string port = TakeUrlPart(parsed.get(), CURLUPART_PORT, present);
    if (present)
        target.port = std::stoi(port);
    std::string path = TakeUrlPart(parsed.get(), CURLUPART_PATH, present);
    if (path.empty())
        path = "/";
    std::string query = TakeUrlPart(parsed.get(), CURLUPART_QUERY, present);
    if (present)
        path += "?" + query;
    target.host = platform::Utf8ToWide(host);
    target.pathAndQuery = platform::Utf8ToWide(path);
    return target.host.size() <= kMaxUrlPartChars && target.pathAndQuery.size() <= kMaxUrlPartChars;
}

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

// connect() bounded by timeoutMs (0: the system's own limit).
bool ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs) {
    const auto* target = reinterpret_cast<const sockaddr*>(&address);
    if (timeoutMs == 0)
        return connect(fd, target, sizeof address) == 0;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    if (connect(fd, target, sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd waiting{fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&waiting, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    return fcntl(fd, F_SETFL, flags) == 0;
}

std::wstring SocketStageBody(const std::wstring& url, int timeoutMs) {
    SocketTarget target;
    if (!SplitUrl(url, target))
        return {};
    std::string host = platform::WideToAnsi(target.host);
    in_addr address{};
    if (!ResolveIpv4(host, address))
        return {};
    platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd.valid())
        return {};
    if (timeoutMs != 0) {
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(target.port));
    peer.sin_addr = address;
    if (!ConnectWithin(fd.get(), peer, timeoutMs))
        return {};
    std::string request = "GET " + platform::WideToAnsi(target.pathAndQuery) +
                          " HTTP/1.1\r\nHOST:" + host + "\r\nConnection: Close\r\n\r\n";
    if (!platform::SendAll(fd.get(), request))
        return {};

    char buffer[kSocketReceiveBytes];
    ssize_t received;
    do {
        received = recv(fd.get(), buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return {};
    return SocketReplyText(std::string_view(buffer, static_cast<size_t>(received)));
}

}  // namespace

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

std::wstring SocketStage(const std::wstring& url, int timeoutMs) {
    try {
        return SocketStageBody(url, timeoutMs);
    } catch (...) {
        app::ErrorLog(L"GetStringFromUrl except.");
        return {};
    }
}

std::wstring DesktopStackStage(const std::wstring& url, bool replyIsUtf8, int timeoutMs,
                               const std::filesystem::path& caFile) {
    for (platform::ProxyMode proxy : {platform::ProxyMode::System, platform::ProxyMode::Direct}) {
        platform::HttpRequest request;
        request.url = platform::WideToUtf8(url);
        request.proxy = proxy;
        request.timeoutSeconds = static_cast<unsigned>((timeoutMs + 999) / 1000);
        request.maxBodyBytes = kDesktopReadBytes;
        request.singleRead = true;
        request.caFile = caFile.string();
        request.deadlineMs = timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0;
        platform::HttpResponse response = platform::HttpSend(request);
        std::wstring text =
            replyIsUtf8 ? platform::Utf8ToWide(response.body) : platform::AnsiToWide(response.body);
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
        result = request.GetText(url);
    } catch (...) {
        result.clear();
    }
    if (result.empty()) {
        app::DebugTrace(L"Try socket\n");
        result = SocketStage(url, options.limits.socketTimeoutMs);
    }
    if (result.empty()) {
        app::DebugTrace(L"Try api\n");
        try {
            result = DesktopStackStage(url, replyIsUtf8, options.limits.desktopTimeoutMs,
                                       options.caFile);
        } catch (...) {
            result.clear();
        }
    }
    return result;
}

}  // namespace lumat::net
