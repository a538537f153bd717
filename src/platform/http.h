#pragma once

// The desktop's own HTTP stack (libsoup 3), used where the client needs an HTTP exchange
// that honours the system proxy settings: statistics posts, the error upload, the third
// stage of the fallback fetch and the plain file downloader. Calls block the calling
// thread; each call uses its own session, so any thread may call.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumat::platform {

enum class ProxyMode {
    System,  // the desktop's proxy settings (GProxyResolver default)
    Direct,  // no proxy at all
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order after the headers the stack adds itself.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string userAgent;  // empty: no User-Agent header
    ProxyMode proxy = ProxyMode::System;
    unsigned timeoutSeconds = 0;  // 0: the stack's default
    bool bypassCache = false;
    bool keepAlive = false;
    // At most this many body bytes are read; the rest is left unread.
    size_t maxBodyBytes = 16u << 20;
    // Read the body with a single read call (which may return fewer bytes than are there),
    // as the callers that mirror WinInet's single InternetReadFile expect.
    bool singleRead = false;
    // When set, the body is streamed to this sink in pieces instead of being collected;
    // a false return stops the transfer. maxBodyBytes does not apply then.
    std::function<bool(const char* data, size_t size)> sink;
};

struct HttpResponse {
    bool sent = false;  // an HTTP response arrived (any status)
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string error;  // why the exchange failed, when sent is false

    // The first header of that name, matched without regard to case.
    std::optional<std::string> Header(const std::string& name) const;
};

HttpResponse HttpSend(const HttpRequest& request);

}  // namespace lumat::platform
