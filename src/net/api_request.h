#pragma once

// The request objects every call to the store's servers goes through. CApiRequest performs
// one libcurl transfer per call with the client's fixed header lines and the login token,
// and returns the reply body as bytes; CTextRequest fetches a text as wide characters for
// the fallback fetch. Transfers block the calling thread; an object belongs to one thread.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/cancel.h"

namespace lumat::net {

// The extra CA of servers.ini, the default trust addition of every request object.
std::filesystem::path DefaultCaFile();

// The header lines the store's API expects, written exactly as its servers see them. The GET
// form of the XMLHttpRequest line has a blank after the colon; the POST forms have none.
inline constexpr char kJsonContentTypeLine[] = "Content-Type:application/json;charset=UTF-8";
inline constexpr char kXhrLine[] = "X-Requested-With:XMLHttpRequest";
inline constexpr char kXhrGetLine[] = "X-Requested-With: XMLHttpRequest";

// The header line that carries a login token: "X-token:" followed directly by the token's
// CP936 bytes (just "X-token:" for no token).
std::string TokenHeaderLine(const std::string& tokenBytes);
// The same for the token of the current login.
std::string TokenHeaderLine();

// A call whose header lines (the token line or a caller's line) hold CR, LF or a zero byte
// is not sent at all: it returns an empty reply, which every caller treats as a failed call.
class CApiRequest {
  public:
    // keepUtf8 false: every received piece of the reply is converted from UTF-8 to CP936
    // as it arrives; true: the reply bytes are kept as they came. Cancelling the token ends
    // a call at once (or keeps it from starting); the call then returns what had arrived
    // and cancelled() says so.
    explicit CApiRequest(bool keepUtf8, std::filesystem::path caFile = DefaultCaFile(),
                         platform::CancelToken cancel = {});
    CApiRequest(const CApiRequest&) = delete;
    CApiRequest& operator=(const CApiRequest&) = delete;

    // GET with "X-Requested-With: XMLHttpRequest" and the token line; no overall time limit.
    std::string Get(const std::string& url);
    // POST with "Content-Type:application/json;charset=UTF-8",
    // "X-Requested-With:XMLHttpRequest" and the token line; the body is the token line
    // itself. 20 seconds for the whole transfer.
    std::string PostWithToken(const std::string& url);
    // POST of body (its length given explicitly, so an empty body posts nothing) with the
    // caller's header lines in the caller's order; the reply's header lines are collected
    // into replyHeaders(). 30 seconds for the whole transfer.
    std::string PostWithHeaders(const std::string& url, const std::string& body,
                                const std::vector<std::string>& headerLines);

    // URLs are bytes in CP936, as the store's servers expect them.
    bool keepUtf8() const { return keepUtf8_; }
    const std::string& body() const { return body_; }
    const std::string& replyHeaders() const { return replyHeaders_; }
    // Whether the last call ended because the token was cancelled.
    bool cancelled() const { return cancelled_; }

  private:
    enum class Operation { Get, PostWithToken, PostWithHeaders };
    std::string Perform(Operation operation, const std::string& url, const std::string& postBody,
                        const std::vector<std::string>& headerLines);

    bool keepUtf8_;
    std::filesystem::path caFile_;
    platform::CancelToken cancel_;
    std::string body_;
    std::string replyHeaders_;
    bool cancelled_ = false;
};

class CTextRequest {
  public:
    explicit CTextRequest(std::filesystem::path caFile = DefaultCaFile());

    // True: reply bytes are UTF-8; false: CP936. Set before the call.
    bool replyIsUtf8 = false;
    // The time limits of the transfer, whole and connection, in seconds.
    long timeoutSeconds = 8;
    long connectTimeoutSeconds = 5;
    // Cancelling it ends the transfer at once; what had arrived is returned.
    platform::CancelToken cancel;

    // GET of url (sent in CP936) with the fixed credentials "guest:key"; the reply decoded
    // as replyIsUtf8 says. On a failed transfer the error log and the debug trace get
    // "CURL Error CODE: " and the code's name, and what arrived is still returned.
    std::wstring GetText(const std::wstring& url);

    const std::wstring& result() const { return result_; }

  private:
    std::filesystem::path caFile_;
    std::wstring result_;
};

// The name of a libcurl result code as its public header spells it, for the codes the
// client names; "Curl Proceesing unsuccessful and return the code:%d" for every other.
std::wstring CurlErrorText(int code);

}  // namespace lumat::net
