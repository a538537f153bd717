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

#include "platform/cancel.h"

namespace lumat::platform {

enum class ProxyMode {
    System,  // the desktop's proxy settings (GProxyResolver default)
    Direct,  // no proxy at all
};

struct HttpResponse;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Each line goes out exactly as "Name: value". libsoup writes the headers it knows by
    // name (Content-Type, Content-Length, User-Agent, Connection, Host, Pragma and the like)
    // before all others, each group in the order given; a list that names the well-known
    // ones first therefore keeps its order on the wire. Of its own the stack adds only
    // "Host", "Content-Length" for a body, and "Connection: Keep-Alive"; it asks for no
    // content encoding, so the body bytes read are the bytes the server sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string userAgent;  // empty: no User-Agent header
    ProxyMode proxy = ProxyMode::System;
    // The longest wait for connecting or for any single read or write; 0: the stack's
    // default of 60 seconds (the same as WinInet's), so a silent server never blocks the
    // caller for ever.
    unsigned timeoutSeconds = 0;
    // When not 0, the whole exchange (connect, headers and body) is cancelled once this many
    // milliseconds have passed, so a server that drips a byte now and then cannot hold the
    // caller past it. timeoutSeconds alone covers each single wait, not the sum.
    unsigned deadlineMs = 0;
    // Adds "Pragma: no-cache" and "Cache-Control: no-cache", so that proxies forward the
    // request instead of answering from their cache (the stack keeps no cache of its own).
    bool bypassCache = false;
    // Asks for "Connection: Keep-Alive" (libsoup sends it for every HTTP/1.1 request; the
    // flag states the caller's wish for when that changes).
    bool keepAlive = false;
    // At most this many body bytes are read; the rest is left unread.
    size_t maxBodyBytes = 16u << 20;
    // Read the body with a single read call (which may return fewer bytes than are there),
    // as the callers that mirror WinInet's single InternetReadFile expect.
    bool singleRead = false;
    // When not 0, no single read of the body asks for more than this many bytes (callers
    // that mirror a fixed-size read loop use it); 0: the stack's own piece size.
    size_t readChunkBytes = 0;
    // When set, the body is streamed to this sink in pieces instead of being collected;
    // a false return stops the transfer. maxBodyBytes does not apply then.
    std::function<bool(const char* data, size_t size)> sink;
    // When set, called once the status line and headers have arrived (the response passed
    // in has no body yet); it returns how many body bytes may be read at most, 0 for none.
    // The smaller of this and maxBodyBytes applies (with a sink, this alone). Callers that
    // decide from a header whether to read the reply at all use it.
    std::function<size_t(const HttpResponse& head)> bodyLimit;
    // An extra CA bundle (PEM) for HTTPS. Certificates are always verified against the
    // system's trust store first; a chain that fails there is accepted when it verifies
    // against this file, host name included. Empty: the system's trust store only.
    std::string caFile;
    // Whether a redirect reply is followed (as WinInet does by default). When false, the
    // redirect itself is the response, so a caller that must stay on one server sees its
    // 3xx status instead of another server's reply.
    bool followRedirects = true;
    // Cancelling the token ends the exchange at once, wherever it is (resolving,
    // connecting, waiting for the reply, reading the body); the response then says why in
    // error, with cancelled set.
    CancelToken cancel;
};

struct HttpResponse {
    bool sent = false;  // an HTTP response arrived (any status)
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string error;  // why the exchange failed, or why reading the body failed
    // The body was read to its end. False when a limit, the sink or a read error stopped
    // the reading early.
    bool bodyComplete = false;
    // The request's token was cancelled before the exchange ended.
    bool cancelled = false;

    // The first header of that name, matched without regard to case.
    std::optional<std::string> Header(const std::string& name) const;
};

HttpResponse HttpSend(const HttpRequest& request);

}  // namespace lumat::platform
