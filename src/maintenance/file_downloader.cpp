/*
 * Fetches a URL with one GET and streams the body into a working file beside the destination,
 * hashing it with SHA-256 on the way when a digest is expected. Two callbacks handed to the HTTP
 * layer do the work: bodyLimit checks the status and Content-Length and opens the file once the
 * head arrives, and sink writes each block and reports progress. Both record their outcome in a
 * Transfer, which DownloadFile reads after HttpSend returns to pick one result code. Only a
 * complete, verified body is truncated to its length, closed and renamed onto the destination;
 * otherwise the working file this call opened is removed.
 */
#include "maintenance/file_downloader.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/http.h"
#include "platform/url.h"

namespace lumat::maintenance {

namespace {

// The open flags of a creation disposition; nothing for a value that names none.
std::optional<int> OpenFlagsFor(unsigned disposition) {
    // Maps the Windows-style dispositions onto POSIX open flags; for example CREATE_NEW (1) gives
    // O_CREAT | O_EXCL, so open fails with EEXIST when the working file already exists.
    switch (disposition) {
        case CREATE_NEW:
            return O_CREAT | O_EXCL;
        case CREATE_ALWAYS:
            return O_CREAT | O_TRUNC;
        case OPEN_EXISTING:
            return 0;
        case OPEN_ALWAYS:
            return O_CREAT;
        case TRUNCATE_EXISTING:
            return O_TRUNC;
        default:
            return std::nullopt;
    }
}

// A Content-Length value: decimal digits only, nothing for anything else.
std::optional<uint64_t> ParseLength(const std::string& text) {
    // With at most 18 digits the value stays below 10^18, which fits in uint64_t, so the loop
    // cannot overflow; an empty header text is refused as well.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// The expected digest in lower case, or nothing when it is not 64 hexadecimal digits.
std::optional<std::string> NormalizeDigest(const std::string& hex) {
    // A SHA-256 digest is 32 bytes, written as 64 hex digits; lowering the case makes it
    // comparable with the lower-case %02x text built after the transfer.
    if (hex.size() != 64)
        return std::nullopt;
    std::string lower;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return lower;
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Everything one transfer keeps while the body streams in.
struct Transfer {
    platform::UniqueFd file;
    bool created = false;  // this call made or opened the working file
    bool failed = false;   // a step before the body failed (status, length, file)
    bool stopped = false;  // OnProgress asked to stop
    bool writeFailed = false;
    // total is the announced Content-Length and received counts the bytes written; the two are
    // compared after the exchange to detect a short body.
    uint64_t total = 0;
    uint64_t received = 0;
    // Null when digest checking is off or an OpenSSL step failed; a null context at the end counts
    // as a mismatch.
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> digest;
};

}  // namespace

int CFileDownloader::DownloadFile(const std::wstring& url, const std::filesystem::path& destination,
                                  unsigned creationDisposition) {
    // Cleared first so that LastError is empty after a success.
    lastError_.clear();
    const std::string address = platform::WideToUtf8(url);
    const std::optional<platform::UrlParts> parts = platform::ParseUrl(address);
    // A URL that ParseUrl rejects, one with an empty host, or one with any other scheme ends here
    // before any network work.
    if (!parts || parts->host.empty() || (parts->scheme != "http" && parts->scheme != "https")) {
        lastError_ = "the URL is not an http or https address with a host";
        return kDownloadBadUrl;
    }
    const std::string pathAndQuery = parts->PathAndQuery();
    if (parts->host.size() > kMaxUrlPartChars || pathAndQuery.size() > kMaxUrlPartChars) {
        lastError_ = "the URL's host or path is too long";
        return kDownloadBadUrl;
    }
    const std::wstring urlPath = platform::Utf8ToWide(pathAndQuery);
    // For example, /data/tool.pkg gives the working file /data/tool.pkg.upd.
    std::filesystem::path working = destination;
    working += kWorkingFileSuffix;

    std::optional<std::string> expectedDigest;
    const bool checkDigest = checkDigest_;
    if (checkDigest)
        expectedDigest = NormalizeDigest(expectedSha256_);

    Transfer transfer;
    if (checkDigest) {
        // A failed allocation or init drops the context instead of failing here; the digest check
        // at the end then reports the mismatch.
        transfer.digest.reset(EVP_MD_CTX_new());
        if (!transfer.digest ||
            EVP_DigestInit_ex(transfer.digest.get(), EVP_sha256(), nullptr) != 1)
            transfer.digest.reset();
    }

    platform::HttpRequest request;
    request.method = "GET";
    request.url = address;
    request.userAgent = kDownloaderUserAgent;
    request.proxy = platform::ProxyMode::System;
    request.keepAlive = true;
    request.readChunkBytes = kDownloadReadBytes;
    request.caFile = caFile_.string();
    request.followRedirects = followRedirects_;
    request.cancel = cancel_;
    // The status, the length and the working file are settled once the head has arrived;
    // the limit returned is the number of body bytes to read, none when a step failed.
    request.bodyLimit = [&](const platform::HttpResponse& head) -> size_t {
        if (sink_ != nullptr)
            sink_->OnHttpStatus(head.status, context_);
        // Any other status, including a redirect when redirects are refused, ends here before any
        // file is touched.
        if (head.status != 200) {
            lastError_ = "the server answered with status " + std::to_string(head.status);
            transfer.failed = true;
            return 0;
        }
        const std::optional<std::string> lengthText = head.Header("Content-Length");
        const std::optional<uint64_t> length = lengthText ? ParseLength(*lengthText) : std::nullopt;
        // The size_t bound only matters where size_t is narrower than 64 bits, because the limit
        // is returned as a size_t.
        if (!length || *length > std::numeric_limits<size_t>::max()) {
            lastError_ = "the reply announces no length";
            transfer.failed = true;
            return 0;
        }
        transfer.total = *length;
        if (sink_ != nullptr)
            sink_->OnContentLength(urlPath, transfer.total, context_);
        // An unknown disposition skips open and leaves the file invalid, which then takes the
        // failed-open path.
        const std::optional<int> flags = OpenFlagsFor(creationDisposition);
        if (flags)
            transfer.file.reset(open(working.c_str(), O_WRONLY | O_CLOEXEC | *flags, 0644));
        if (!transfer.file.valid()) {
            lastError_ = "the working file cannot be opened: " + std::string(std::strerror(errno));
            transfer.failed = true;
            return 0;
        }
        // Set only after a successful open, so the cleanup never removes a file this call could
        // not open, such as one that CREATE_NEW refused.
        transfer.created = true;
        return static_cast<size_t>(transfer.total);
    };
    request.sink = [&](const char* data, size_t size) -> bool {
        // A false return ends the body; the flag set here tells the code after HttpSend why it
        // ended.
        if (!platform::WriteAll(transfer.file.get(), data, size)) {
            transfer.writeFailed = true;
            lastError_ = "writing the working file failed: " + std::string(std::strerror(errno));
            if (sink_ != nullptr)
                sink_->OnProgress(true, 0, transfer.received, transfer.total, context_);
            return false;
        }
        transfer.received += size;
        // received grows before the hash update, and a hash failure only drops the context, so the
        // byte count stays exact either way.
        if (transfer.digest && EVP_DigestUpdate(transfer.digest.get(), data, size) != 1)
            transfer.digest.reset();
        if (sink_ != nullptr &&
            sink_->OnProgress(false, 0, transfer.received, transfer.total, context_) == 1) {
            transfer.stopped = true;
            lastError_ = "the download was stopped";
            return false;
        }
        return true;
    };

    const platform::HttpResponse response = platform::HttpSend(request);

    int result = kDownloadOk;
    // Without a reply, a cancelled token counts as a stop rather than a failure.
    if (!response.sent) {
        lastError_ = "no reply: " + response.error;
        result = response.cancelled ? kDownloadStopped : kDownloadFailed;
    } else if (transfer.failed || transfer.writeFailed) {
        result = kDownloadFailed;
    } else if (transfer.stopped) {
        result = kDownloadStopped;
    } else if (transfer.received != transfer.total) {
        // The reply ended, broke off or was cancelled before its announced length.
        lastError_ = "the reply ended after " + std::to_string(transfer.received) + " of " +
                     std::to_string(transfer.total) + " bytes" +
                     (response.error.empty() ? "" : ": " + response.error);
        // For example, a reply that announces 1000 bytes and breaks after 600 fails with "ended
        // after 600 of 1000 bytes", or counts as stopped when the token was cancelled.
        result = response.cancelled ? kDownloadStopped : kDownloadFailed;
        if (!response.cancelled && sink_ != nullptr)
            sink_->OnProgress(true, 0, transfer.received, transfer.total, context_);
    } else if (checkDigest) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        std::string actual;
        // Each digest byte becomes two lower-case hex digits, so a SHA-256 result gives 64
        // characters in the same form as the normalized expected text.
        if (transfer.digest &&
            EVP_DigestFinal_ex(transfer.digest.get(), digest, &digestLength) == 1) {
            char hex[3];
            for (unsigned int i = 0; i < digestLength; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", digest[i]);
                actual += hex;
            }
        }
        // An invalid expected text, a lost hash context and a differing digest all give the same
        // result; in the lost-context case actual is empty.
        if (!expectedDigest || actual.empty() || actual != *expectedDigest) {
            lastError_ =
                "the file's SHA-256 " + actual + " is not the announced " + expectedSha256_;
            result = kDownloadDigestMismatch;
        }
    }

    if (result == kDownloadOk) {
        // A file opened without truncation may hold more than this download wrote.
        if (ftruncate(transfer.file.get(), static_cast<off_t>(transfer.total)) != 0 ||
            !transfer.file.close()) {
            lastError_ =
                "the working file cannot be completed: " + std::string(std::strerror(errno));
            result = kDownloadFailed;
        }
    }
    // The file is closed before it is removed, and created limits the removal to a file this call
    // opened; the extra 500 tells the sink the download failed after the exchange began.
    if (result != kDownloadOk) {
        transfer.file.reset();
        if (transfer.created)
            std::remove(working.c_str());
        if (sink_ != nullptr)
            sink_->OnHttpStatus(500, context_);
        return result;
    }

    // OnFinished comes before the rename, so the sink hears of completion even when the move then
    // fails with kDownloadMoveFailed.
    if (sink_ != nullptr)
        sink_->OnFinished(context_);
    // The working file sits beside the destination, so rename replaces any existing destination in
    // one step.
    if (std::rename(working.c_str(), destination.c_str()) != 0) {
        lastError_ = "the file cannot be moved into place: " + std::string(std::strerror(errno));
        return kDownloadMoveFailed;
    }
    return kDownloadOk;
}

}  // namespace lumat::maintenance
