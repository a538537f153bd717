/*
 * Builds and performs the store API calls. FormatUrl copies a format and puts the next UrlArg text
 * in place of each conversion it recognises. CallApi converts the URL with WideToAnsi and sends it
 * through CApiRequest with the chosen operation. It turns the body into an ApiReply with Parse, or
 * a Cancelled reply when the request reports cancellation. ApiReply keeps the parsed root and the
 * text encoding; its accessors read members through JsonInt, JsonUInt and JsonBytes, which yield 0
 * or empty for anything missing or mistyped.
 */
#include "net/api_call.h"

#include <json/reader.h>

#include <memory>

#include "app/settings.h"
#include "platform/codepage.h"

namespace lumat::net {

namespace {

bool IsUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// The length of the conversion that starts at format[at] (which is "%"), 0 when it is not
// one of the conversions FormatUrl fills.
size_t ConversionLength(std::wstring_view format, size_t at) {
    static constexpr std::wstring_view kConversions[] = {L"%I64d", L"%lld", L"%ls",
                                                         L"%d",    L"%u",   L"%s"};
    for (std::wstring_view conversion : kConversions) {
        // substr stops at the format's end, so a "%" near the end compares a shorter text and
        // simply does not match.
        if (format.substr(at, conversion.size()) == conversion)
            return conversion.size();
    }
    return 0;
}

// A static null lets Data return a reference whether or not a data object exists.
const Json::Value& NullValue() {
    static const Json::Value null;
    return null;
}

}  // namespace

std::wstring ApiBaseUrl() {
    return app::ServersConfig::Get().Base(app::ServerRole::Api);
}

std::wstring EscapeUrlValue(std::wstring_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::wstring escaped;
    // Escaping works on the ANSI bytes, so a double-byte character becomes two "%XX" groups.
    // Example: "a&b" becomes "a%26b".
    for (char c : platform::WideToAnsi(value)) {
        auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte)) {
            escaped += static_cast<wchar_t>(byte);
        } else {
            escaped += L'%';
            escaped += static_cast<wchar_t>(kHex[byte >> 4]);
            escaped += static_cast<wchar_t>(kHex[byte & 0x0F]);
        }
    }
    return escaped;
}

std::wstring FormatUrl(std::wstring_view format, std::initializer_list<UrlArg> args) {
    std::wstring out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size();) {
        if (format[i] != L'%') {
            out += format[i++];
            continue;
        }
        // "%%" is handled before conversions, so "%%d" yields the literal "%d" and uses no value.
        if (format.substr(i, 2) == L"%%") {
            out += L'%';
            i += 2;
            continue;
        }
        size_t length = ConversionLength(format, i);
        // An unrecognised conversion such as "%x" is copied as plain text and consumes no value.
        if (length == 0) {
            out += format[i++];
            continue;
        }
        // A missing value leaves the conversion empty, and surplus values are ignored. Example:
        // "?id=%d&q=%s" with {7, L"a b"} gives "?id=7&q=a%20b".
        if (next != args.end())
            out += (next++)->text();
        i += length;
    }
    return out;
}

ApiReply ApiReply::Parse(std::string_view body, bool utf8, bool requireLeadingBrace) {
    ApiReply reply;
    reply.utf8_ = utf8;
    // The empty check comes first, so requireLeadingBrace cannot turn an empty body into NotJson.
    if (body.empty()) {
        reply.status_ = Status::NoReply;
        return reply;
    }
    // Every early return below leaves NotJson.
    reply.status_ = Status::NotJson;
    if (requireLeadingBrace && body.front() != '{')
        return reply;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors))
            return reply;
    } catch (const std::exception&) {
        // The reader throws when nesting runs past its depth limit: not a reply we take.
        return reply;
    }
    if (!root.isObject())
        return reply;
    reply.root_ = std::move(root);
    const Json::Value& code = reply.root_["code"];
    reply.hasCode_ = code.isInt();
    reply.code_ = reply.hasCode_ ? code.asInt() : 0;
    // The code must be an integer equal to 1; "code":"1" as a string reads as Refused with hasCode
    // false.
    reply.status_ = reply.hasCode_ && reply.code_ == 1 ? Status::Ok : Status::Refused;
    return reply;
}

ApiReply ApiReply::CancelledCall(bool utf8) {
    ApiReply reply;
    reply.utf8_ = utf8;
    reply.status_ = Status::Cancelled;
    return reply;
}

// err_id is read from the top level, not from data.
int ApiReply::errId() const {
    return JsonInt(root_, "err_id");
}

std::wstring ApiReply::Message() const {
    std::string bytes = JsonBytes(root_, "msg");
    return utf8_ ? platform::Utf8ToWide(bytes) : platform::AnsiToWide(bytes);
}

const Json::Value& ApiReply::Data() const {
    if (!root_.isObject())
        return NullValue();
    // find does not add a member, and a data member that is not an object reads as null.
    const Json::Value* data = root_.find("data", "data" + 4);
    return data && data->isObject() ? *data : NullValue();
}

int ApiReply::DataInt(const char* member) const {
    return JsonInt(Data(), member);
}

uint32_t ApiReply::DataUInt(const char* member) const {
    return JsonUInt(Data(), member);
}

std::string ApiReply::DataBytes(const char* member) const {
    return JsonBytes(Data(), member);
}

std::wstring ApiReply::DataText(const char* member) const {
    std::string bytes = DataBytes(member);
    return utf8_ ? platform::Utf8ToWide(bytes) : platform::AnsiToWide(bytes);
}

int JsonInt(const Json::Value& object, const char* member) {
    if (!object.isObject())
        return 0;
    const Json::Value& value = object[member];
    return value.isInt() ? value.asInt() : 0;
}

uint32_t JsonUInt(const Json::Value& object, const char* member) {
    if (!object.isObject())
        return 0;
    const Json::Value& value = object[member];
    // Negative numbers are not isUInt, so they read as 0.
    return value.isUInt() ? value.asUInt() : 0;
}

std::string JsonBytes(const Json::Value& object, const char* member) {
    if (!object.isObject())
        return {};
    const Json::Value& value = object[member];
    // Numbers and booleans read as their JSON text, as the reply's texts are read.
    if (value.isString() || value.isNumeric() || value.isBool())
        return value.asString();
    return {};
}

ApiReply CallApi(const ApiCall& call) {
    try {
        std::string url = platform::WideToAnsi(call.url);
        // The cut counts ANSI bytes, not wide characters.
        if (call.maxUrlBytes != 0 && url.size() > call.maxUrlBytes)
            url.resize(call.maxUrlBytes);
        CApiRequest request(call.keepUtf8, call.caFile, call.cancel);
        std::string body;
        switch (call.operation) {
            case ApiOperation::Get:
                body = request.Get(url);
                break;
            case ApiOperation::PostWithToken:
                body = request.PostWithToken(url);
                break;
            case ApiOperation::PostWithHeaders:
                body = request.PostWithHeaders(url, call.body, call.headerLines);
                break;
        }
        // Cancellation is checked before parsing, so a partial body is never read as a reply.
        if (request.cancelled())
            return ApiReply::CancelledCall(call.keepUtf8);
        return ApiReply::Parse(body, call.keepUtf8, call.requireLeadingBrace);
    } catch (const std::exception&) {
        // Only allocation can fail in here; a call that cannot be made is a call without
        // a reply.
        return ApiReply::Parse({}, call.keepUtf8);
    }
}

}  // namespace lumat::net
