#include "stats/stat_reporter.h"

#include <json/json.h>
#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/settings.h"
#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/guid.h"
#include "platform/http.h"
#include "platform/shell.h"

namespace lumat::stats {

namespace {

constexpr char kActionPage[] = "action.ashx";
constexpr char kErrorFilePage[] = "errorfile.ashx";
constexpr char kActionContentType[] = "application/x-www-form-urlencoded";
constexpr char kUploadUserAgent[] = "Quill HTTP Client Class";
constexpr char kUploadFieldName[] = "file";
constexpr char kDefaultMimeType[] = "application/octet-stream";
// A reply's Content-Length is trusted up to this much; action replies are a few digits.
constexpr size_t kActionReplyCap = 64 * 1024;
// The upload reply is read into a 1024-byte buffer that keeps room for a terminator.
constexpr size_t kUploadReplyCap = 1023;
// The MIME guess looks at no more than the start of the file.
constexpr size_t kMimeSniffBytes = 256;

// The Content-Length of a reply when it is present and a plain decimal number.
std::optional<size_t> DeclaredLength(const platform::HttpResponse& response) {
    std::optional<std::string> value = response.Header("Content-Length");
    if (!value || value->empty() || value->size() > 18)
        return std::nullopt;
    size_t length = 0;
    for (char c : *value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        length = length * 10 + static_cast<size_t>(c - '0');
    }
    return length;
}

// The "filename" of the multipart head is a quoted string on one line; a quote or a line
// break in a path would end it early, so those three are written as escapes, the way web
// browsers write them.
std::string QuotedFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at text[at], or -1 when there is none.
long EscapedUnit(const std::string& text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int digit = HexDigitValue(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// jsoncpp writes every character above 0x7F of a string as a "\uXXXX" escape (a pair of
// them outside the basic plane). Turns those escapes back into the characters, as UTF-8,
// and leaves every other escape ("\\", "\"", controls) as jsoncpp wrote it.
std::string UnescapeNonAscii(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size();) {
        if (json[i] != '\\') {
            out += json[i++];
            continue;
        }
        long unit = EscapedUnit(json, i);
        if (unit < 0x80) {
            // Not a \u escape, or one of an ASCII control: the escape and the character
            // it escapes are copied together, so an escaped backslash is never read as
            // the start of another escape.
            out.append(json, i, std::min<size_t>(2, json.size() - i));
            i += 2;
            continue;
        }
        long codePoint = unit;
        size_t length = 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            long low = EscapedUnit(json, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                length = 12;
            }
        }
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            // A lone surrogate names no character; it stays escaped.
            out.append(json, i, length);
        } else {
            out += platform::WideToUtf8(std::wstring(1, static_cast<wchar_t>(codePoint)));
        }
        i += length;
    }
    return out;
}

std::string Base64(const unsigned char* data, size_t size) {
    std::string out(4 * ((size + 2) / 3), '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

}  // namespace

std::string ProtectPayload(const std::string& text) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    if (!context)
        return {};
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(kStatKey), nullptr) != 1)
        return {};
    std::string cipher(text.size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    if (EVP_EncryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &last) != 1)
        return {};
    return Base64(out, static_cast<size_t>(written + last));
}

CStatReporter& CStatReporter::Instance() {
    static CStatReporter reporter;
    return reporter;
}

void CStatReporter::SetHost(const std::wstring& host) {
    host_ = host;
}
void CStatReporter::SetAppId(unsigned appId) {
    appId_ = appId;
}
void CStatReporter::SetAppApiId(unsigned appApiId) {
    appApiId_ = appApiId;
}
void CStatReporter::SetOsBit(unsigned osBit) {
    osBit_ = osBit;
}
void CStatReporter::SetChannelCode(const std::wstring& value) {
    channelCode_ = platform::WideToAnsi(value);
}
void CStatReporter::SetVersion(const std::wstring& value) {
    version_ = platform::WideToAnsi(value);
}
void CStatReporter::SetMachineCode(const std::wstring& value) {
    machineCode_ = platform::WideToAnsi(value);
}
void CStatReporter::SetOs(const std::wstring& value) {
    os_ = platform::WideToAnsi(value);
}

std::string CStatReporter::BaseUrl() const {
    return platform::WideToUtf8(app::ServersConfig::BaseFor(app::ServerRole::Stats, host_));
}

std::string CStatReporter::BuildPayload(int typeId) const {
    // wcstol on the servers' reference platform is 32 bits wide and clamps there; the
    // server has only ever seen values in that range.
    long adId = app::ParseDecimal(app::TakeOrDeriveAdId(false));
    adId = std::clamp<long>(adId, INT32_MIN, INT32_MAX);

    // The text fields are kept in CP936, and the server reads the payload as CP936 text
    // with those bytes in the strings. jsoncpp reads strings as UTF-8, so they are handed
    // to it in UTF-8, and the escapes it writes for characters above 0x7F are turned back
    // into the characters before the whole text goes to CP936.
    Json::Value root(Json::objectValue);
    root["AppId"] = Json::UInt(appId_);
    root["AppApiId"] = Json::UInt(appApiId_);
    root["TypeId"] = typeId;
    root["OsBit"] = Json::UInt(osBit_);
    root["ChannelCode"] = platform::AnsiToUtf8(channelCode_);
    root["Version"] = platform::AnsiToUtf8(version_);
    root["MachineCode"] = platform::AnsiToUtf8(machineCode_);
    root["Os"] = platform::AnsiToUtf8(os_);
    root["AdId"] = Json::Int(adId);
    // The server parses the styled layout it has always received; the newer builder
    // writes a different one, so the deprecated writer stays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    const std::string styled = writer.write(root);
#pragma GCC diagnostic pop
    return platform::Utf8ToAnsi(UnescapeNonAscii(styled));
}

bool CStatReporter::SendAction(int typeId, const platform::CancelToken& cancel) {
    try {
        lastBody_ = ProtectPayload(BuildPayload(typeId));

        platform::HttpRequest request;
        request.method = "POST";
        request.url = BaseUrl() + "/" + kActionPage;
        request.headers = {{"Content-Type", kActionContentType}};
        request.body = lastBody_;
        request.proxy = platform::ProxyMode::System;
        request.caFile = app::ServersConfig::Get().caFile.string();
        // The reply is read only when it declares its length, in one read of that many
        // bytes; a reply without Content-Length is never read.
        request.singleRead = true;
        request.cancel = cancel;
        request.maxBodyBytes = kActionReplyCap;
        request.bodyLimit = [](const platform::HttpResponse& head) -> size_t {
            return DeclaredLength(head).value_or(0);
        };
        platform::HttpResponse response = platform::HttpSend(request);
        if (!response.sent)
            return false;
        // An error page whose text starts with its status number ("404 page not found")
        // must not count as an accepted report.
        if (response.status < 200 || response.status > 299)
            return false;
        std::optional<size_t> length = DeclaredLength(response);
        if (!length || *length == 0 || response.body.empty())
            return false;
        return app::ParseDecimal(platform::Utf8ToWide(response.body)) > 0;
    } catch (...) {
        return false;
    }
}

std::string MakeUploadBoundary() {
    platform::Guid guid;
    if (!platform::CreateGuid(guid))
        return kFallbackBoundary;
    char text[64];
    std::snprintf(text, sizeof text,
                  "----ZEBRA-%.08x%.04x%.04x%.02x%.02x%.02x%.02x%.02x%.02x%.02x%.02x-", guid.data1,
                  guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2],
                  guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

std::string MimeTypeOf(const std::string& data) {
    if (data.empty())
        return kDefaultMimeType;
    const std::string mime =
        platform::GuessMimeType(data.data(), std::min(data.size(), kMimeSniffBytes));
    return mime.empty() ? kDefaultMimeType : mime;
}

std::string EscapeForUrl(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || std::strchr("\"#%<>\\^`{|}", c) != nullptr) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

bool CStatReporter::UploadErrorFile(const std::filesystem::path& path,
                                    const platform::CancelToken& cancel) {
    try {
        errorFilePath_ = path;
        std::string content;
        if (!platform::ReadWholeFile(errorFilePath_, content))
            return false;

        // Version and Os are our own values and go in as they are; only what would break
        // the request line is escaped.
        const std::string url = BaseUrl() + "/" + kErrorFilePage +
                                "?aid=" + std::to_string(appId_) + "&v=" + EscapeForUrl(version_) +
                                "&os=" + EscapeForUrl(os_);
        const std::string boundary = MakeUploadBoundary();
        const std::string fileName = QuotedFileName(platform::Utf8ToAnsi(errorFilePath_.string()));

        std::string body;
        body.reserve(content.size() + 512);
        body += "--" + boundary + "\r\n";
        body += std::string("Content-Disposition: form-data; name=\"") + kUploadFieldName +
                "\"; filename=\"" + fileName + "\"\r\n";
        body += "Content-Type: " + MimeTypeOf(content) + "\r\n\r\n";
        body += content;
        body += "\r\n--" + boundary + "--\r\n";

        platform::HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.userAgent = kUploadUserAgent;
        request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
        request.body = std::move(body);
        request.proxy = platform::ProxyMode::System;
        request.bypassCache = true;
        request.keepAlive = true;
        request.caFile = app::ServersConfig::Get().caFile.string();
        request.singleRead = true;
        request.cancel = cancel;
        request.maxBodyBytes = kUploadReplyCap;
        platform::HttpResponse response = platform::HttpSend(request);

        if (!response.sent || response.status != 200)
            return false;
        std::optional<std::string> type = response.Header("Content-Type");
        if (!type || type->size() < 5 || strncasecmp(type->c_str(), "text/", 5) != 0)
            return false;
        return response.body == "1";
    } catch (...) {
        return false;
    }
}

}  // namespace lumat::stats
