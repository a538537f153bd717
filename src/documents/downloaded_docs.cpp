#include "documents/downloaded_docs.h"

#include <algorithm>
#include <optional>

#include "net/api_call.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/text_util.h"

namespace lumat::documents {

namespace {

// The marker that starts an encoded name or path. A plain path starts with "/".
constexpr char kEncodedMark = '%';
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

bool IsPlainNameChar(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || c == L'.' || c == L'_' ||
           c == L'-';
}

// The name a user id or document id is written under, or nothing when the id cannot be
// written so that it reads back as itself. Encoded names use lower-case hexadecimal for
// every byte, so names that differ only in case stay apart although the INI reader
// compares names without regard to case.
std::optional<std::wstring> RecordName(const std::wstring& id, bool emptyIsPlain) {
    bool plain = id.empty() ? emptyIsPlain : std::all_of(id.begin(), id.end(), [](wchar_t c) {
        return IsPlainNameChar(c);
    });
    if (plain)
        return id;
    std::string bytes = platform::WideToUtf8(id);
    if (platform::Utf8ToWide(bytes) != id)
        return std::nullopt;
    std::wstring name(1, kEncodedMark);
    for (unsigned char byte : bytes) {
        name += kHexDigits[byte >> 4];
        name += kHexDigits[byte & 0x0F];
    }
    return name;
}

// Whether a path can be written as it is: an absolute path of printable UTF-8 that the
// reader's trimming leaves alone. Everything after the leading "/" may then be anything
// printable ("=", "[", ";" or quotes included), as the key in front of it decides how the
// line is read.
bool IsPlainPath(const std::string& bytes) {
    if (bytes.empty() || bytes.front() != '/' || bytes.back() == ' ')
        return false;
    for (unsigned char byte : bytes)
        if (byte < 0x20 || byte == 0x7F)
            return false;
    return platform::WideToUtf8(platform::Utf8ToWide(bytes)) == bytes;
}

std::wstring EncodePath(const std::string& bytes) {
    if (IsPlainPath(bytes))
        return platform::Utf8ToWide(bytes);
    std::wstring value(1, kEncodedMark);
    for (unsigned char byte : bytes) {
        if (byte > 0x20 && byte < 0x7F && byte != kEncodedMark) {
            value += static_cast<wchar_t>(byte);
        } else {
            value += kEncodedMark;
            value += static_cast<wchar_t>(kUpperHexDigits[byte >> 4]);
            value += static_cast<wchar_t>(kUpperHexDigits[byte & 0x0F]);
        }
    }
    return value;
}

// The path bytes of a recorded value; nothing when an encoded value is damaged.
std::optional<std::string> DecodePath(const std::wstring& value) {
    if (value.empty() || value.front() != static_cast<wchar_t>(kEncodedMark))
        return platform::WideToUtf8(value);
    std::string bytes;
    for (size_t i = 1; i < value.size(); ++i) {
        wchar_t c = value[i];
        if (c == static_cast<wchar_t>(kEncodedMark)) {
            int high = i + 2 < value.size() ? platform::HexDigitValue(value[i + 1]) : -1;
            int low = i + 2 < value.size() ? platform::HexDigitValue(value[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c > 0x20 && c < 0x7F) {
            bytes += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

// The length of a path in characters: its UTF-8 characters, or its bytes when it is not
// UTF-8.
size_t PathChars(const std::string& bytes) {
    std::wstring wide = platform::Utf8ToWide(bytes);
    return platform::WideToUtf8(wide) == bytes ? wide.size() : bytes.size();
}

}  // namespace

std::filesystem::path TemplateFolder(const std::filesystem::path& dataDir) {
    return dataDir / "LM_template";
}

std::filesystem::path DownloadRecordFile(const std::filesystem::path& dataDir) {
    return TemplateFolder(dataDir) / "downloaded.ini";
}

void RecordDownload(const std::wstring& userIdText, const std::wstring& documentId,
                    const std::filesystem::path& savedPath, const std::filesystem::path& dataDir) {
    auto section = RecordName(userIdText, true);
    auto key = RecordName(documentId, false);
    if (!section || !key || savedPath.empty())
        return;
    platform::ProfileWriteString(DownloadRecordFile(dataDir), *section, *key,
                                 EncodePath(savedPath.string()));
}

std::filesystem::path LookupDownload(const std::wstring& userIdText, const std::wstring& documentId,
                                     const std::filesystem::path& dataDir) {
    auto section = RecordName(userIdText, true);
    auto key = RecordName(documentId, false);
    if (!section || !key)
        return {};
    auto value = platform::ProfileGet(DownloadRecordFile(dataDir), *section, *key);
    if (!value)
        return {};
    std::optional<std::string> path = DecodePath(*value);
    if (!path || path->empty() || PathChars(*path) > kMaxRecordedPathChars)
        return {};
    return *path;
}

void ForgetDownload(const std::wstring& userIdText, const std::wstring& documentId,
                    const std::filesystem::path& dataDir) {
    auto section = RecordName(userIdText, true);
    auto key = RecordName(documentId, false);
    if (!section || !key)
        return;
    platform::ProfileWriteString(DownloadRecordFile(dataDir), *section, *key, std::nullopt);
}

bool DeleteServerDownload(int documentId) {
    return DeleteServerDownload(documentId, net::ApiBaseUrl(), net::DefaultCaFile());
}

bool DeleteServerDownload(int documentId, const std::wstring& apiBase,
                          const std::filesystem::path& caFile,
                          const platform::CancelToken& cancel) {
    net::ApiCall call;
    call.operation = net::ApiOperation::Get;
    call.url = apiBase + net::FormatUrl(net::kDeleteDownloadFormat, {documentId});
    call.keepUtf8 = false;
    call.caFile = caFile;
    call.cancel = cancel;
    return net::CallApi(call).ok();
}

}  // namespace lumat::documents
