#pragma once

// A call to the store's JSON API as every caller makes it: build the URL from its format,
// send it through CApiRequest, and read the reply envelope
//   {"code": 1 on success, "data": {...payload...}, "msg": "text for the user"}
// through ApiReply. Callers only name the URL, the operation and the members they want.

#include <json/value.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "net/api_request.h"

namespace lumat::net {

// Paths and query formats on the store API server (HTTPS). "%d" takes a decimal number,
// "%I64d" a 64-bit one, "%s" a text that is escaped on the way in (see FormatUrl).
inline constexpr wchar_t kUserInfoPath[] = L"/api/user/userinfo.html";
inline constexpr wchar_t kUserInfoV2Format[] =
    L"/api/user/userinfo?product_id=%d&machine_code=%s&partner_id=%s";
inline constexpr wchar_t kSendSmsFormat[] = L"/api/sms/sendsms.html?phone=%s&time=%I64d&token=%s";
inline constexpr wchar_t kSmsLoginFormat[] =
    L"/api/public_api/smsLogin.html?phone=%s&code=%s&p=2&appid=2002&adid=%s&partner_id=%s"
    L"&machine_code=%s";
inline constexpr wchar_t kDeleteDownloadFormat[] = L"/api/user/deleteDownLoad?document_id=%d";
inline constexpr wchar_t kBindReferralFormat[] = L"/api/activity/bindPid?code=%s";

// "https://host[:port]" of the store API server from servers.ini, without a trailing "/".
std::wstring ApiBaseUrl();

// Percent-escapes a value for a URL query: the value is taken in CP936, as the whole URL
// leaves the client, and every byte other than the unreserved ASCII letters, digits and
// "-._~" becomes "%XX". The server therefore decodes exactly the CP936 bytes an unescaped
// value would have carried, while "&", "=", "#" or blanks in a value can no longer change
// the query's meaning.
std::wstring EscapeUrlValue(std::wstring_view value);

// One value for FormatUrl: numbers are written in decimal, texts are escaped.
class UrlArg {
  public:
    UrlArg(int value) : text_(std::to_wstring(value)) {}
    UrlArg(unsigned value) : text_(std::to_wstring(value)) {}
    UrlArg(long value) : text_(std::to_wstring(value)) {}
    UrlArg(long long value) : text_(std::to_wstring(value)) {}
    UrlArg(const std::wstring& text) : text_(EscapeUrlValue(text)) {}
    UrlArg(const wchar_t* text) : text_(EscapeUrlValue(text ? text : L"")) {}
    const std::wstring& text() const { return text_; }

  private:
    std::wstring text_;
};

// Fills a format's conversions ("%d", "%u", "%s", "%ls", "%I64d", "%lld") in order with the
// given values and turns "%%" into "%". A conversion without a value is left empty.
std::wstring FormatUrl(std::wstring_view format, std::initializer_list<UrlArg> args);

// The envelope of a store API reply.
class ApiReply {
  public:
    enum class Status {
        NoReply,    // the body was empty: nothing came back
        NotJson,    // not a JSON object (or, where required, not starting with "{")
        Refused,    // JSON without a code of 1
        Ok,         // code 1
        Cancelled,  // the call's token was cancelled before the reply was complete
    };

    // Parses a reply body. utf8 tells how its texts are encoded (true for replies of a
    // keepUtf8 request, false for CP936). requireLeadingBrace: the first byte must be "{".
    static ApiReply Parse(std::string_view body, bool utf8, bool requireLeadingBrace = false);
    // The reply of a call that was called off.
    static ApiReply CancelledCall(bool utf8);

    Status status() const { return status_; }
    bool ok() const { return status_ == Status::Ok; }
    // Whether the reply carries an integer code, and that code (0 when it does not).
    bool hasCode() const { return hasCode_; }
    int code() const { return code_; }
    // The top-level err_id, 0 when missing.
    int errId() const;
    // The msg text as wide text; empty when missing.
    std::wstring Message() const;

    // Members of data. A member that is missing or of another type reads as 0 or empty.
    int DataInt(const char* member) const;
    uint32_t DataUInt(const char* member) const;
    std::string DataBytes(const char* member) const;  // as the reply carried it
    std::wstring DataText(const char* member) const;  // decoded as the reply's encoding

    const Json::Value& root() const { return root_; }

  private:
    const Json::Value& Data() const;

    Status status_ = Status::NoReply;
    bool utf8_ = false;
    bool hasCode_ = false;
    int code_ = 0;
    Json::Value root_;
};

enum class ApiOperation { Get, PostWithToken, PostWithHeaders };

// Everything one API call needs.
struct ApiCall {
    ApiOperation operation = ApiOperation::Get;
    std::wstring url;  // complete, built with ApiBaseUrl and FormatUrl
    bool keepUtf8 = false;
    std::string body;                      // PostWithHeaders only
    std::vector<std::string> headerLines;  // PostWithHeaders only
    bool requireLeadingBrace = false;
    // The URL in CP936 is cut to this many bytes (0: not cut), for callers that build it
    // in a fixed buffer.
    size_t maxUrlBytes = 0;
    std::filesystem::path caFile = DefaultCaFile();
    // Cancelling it ends the call at once; the reply's status is then Cancelled, which no
    // caller takes for an answer of the server.
    platform::CancelToken cancel;
};

// Converts the URL to CP936, performs the call and parses the reply. Never throws.
ApiReply CallApi(const ApiCall& call);

// Reads an integer, unsigned integer or text member of any JSON object with the reply
// rules (missing or mistyped: 0 or empty).
int JsonInt(const Json::Value& object, const char* member);
uint32_t JsonUInt(const Json::Value& object, const char* member);
std::string JsonBytes(const Json::Value& object, const char* member);

}  // namespace lumat::net
