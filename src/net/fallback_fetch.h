#pragma once

// The fallback fetch: a small text fetched by HTTP GET through three network stacks in
// turn until one yields something, for callers that must get an answer through whatever
// path a user's network allows (the update check, the toolbox list, the payment
// signature). It blocks the calling thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "net/api_request.h"

namespace lumat::net {

// The time limits of the stages.
struct FallbackLimits {
    long curlTotalSeconds = 8;
    long curlConnectSeconds = 5;
    // The socket stage's limit for connecting, sending and its single receive.
    int socketTimeoutMs = 20000;
    // The desktop stack's limit for each of its two attempts.
    int desktopTimeoutMs = 20000;
};

struct FallbackOptions {
    FallbackLimits limits;
    std::filesystem::path caFile = DefaultCaFile();
    // Cancelling it ends the stage under way at once and tries no further one; the result
    // is then empty (or what the ended stage had).
    platform::CancelToken cancel;
};

// Tries libcurl (CTextRequest), then a plain socket for http URLs ("Try socket\n" in the
// debug trace), then the desktop's HTTP stack with the system proxy and then directly
// ("Try api\n"). HTTPS is verified by the first and last stage.
// replyIsUtf8 tells the first and last stage how to decode the reply (true: UTF-8, false:
// CP936); the socket stage always reads CP936. Empty text: every stage failed.
std::wstring GetStringFromUrl(const std::wstring& url, bool replyIsUtf8);
std::wstring GetStringFromUrl(const std::wstring& url, bool replyIsUtf8,
                              const FallbackOptions& options);

// The socket stage alone, for http URLs only (an https URL ends it empty at once, so that
// nothing meant for TLS is ever sent in clear text): HTTP/1.1 by hand over IPv4 to the
// URL's host, on the URL's own port or else 80, with
//   "GET <path?query> HTTP/1.1\r\nHOST:<host>\r\nConnection: Close\r\n\r\n"
// in CP936; one receive of at most 4095 bytes; the result is the text from the body's
// first "{" to the last "}" received, decoded from CP936, or empty. timeoutMs limits the
// connection, the send and the receive each (0: no limit). An exception inside is logged
// as "GetStringFromUrl except." and ends the stage empty. Cancelling the token ends any
// of those waits at once (the host name's lookup, when it is not an address, is not
// interrupted).
std::wstring SocketStage(const std::wstring& url, int timeoutMs,
                         const platform::CancelToken& cancel = {});

// How the socket stage reads what its one receive got: the text from the body's first "{"
// (after the "\r\n\r\n" that ends the header) to the last "}" received, both included,
// decoded from CP936; empty when the header does not end or the braces are missing.
std::wstring SocketReplyText(std::string_view received);

// The desktop stack stage alone: one GET through the system's proxy settings and, when
// that yields nothing, one without a proxy; each reads at most 4096 bytes in one read and
// ends within timeoutMs as a whole (0: the stack's own limits only).
std::wstring DesktopStackStage(const std::wstring& url, bool replyIsUtf8, int timeoutMs,
                               const std::filesystem::path& caFile = DefaultCaFile(),
                               const platform::CancelToken& cancel = {});

// The most bytes the socket stage and the desktop stack stage read.
inline constexpr size_t kSocketReceiveBytes = 4095;
inline constexpr size_t kDesktopReadBytes = 4096;

}  // namespace lumat::net
