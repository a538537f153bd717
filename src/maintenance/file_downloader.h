#pragma once

// The plain file download of the updater and the toolbox: one HTTP GET through the
// desktop's HTTP stack (with the system's proxy settings), written into a working file
// beside the destination and moved into place only once the whole announced length has
// arrived. Progress goes to an optional IDownLoadCallBack on the downloading thread.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/cancel.h"

namespace lumat::maintenance {

// What a download reports, in this order, on the thread that calls DownloadFile. context is
// the value the downloader was made with, passed back unchanged.
class IDownLoadCallBack {
  public:
    // Once with the reply's HTTP status; once more with 500 when the download fails for any
    // reason after the exchange began (a failed move into place excepted).
    virtual void OnHttpStatus(unsigned status, int context) = 0;
    // After status 200, when the reply announces its length.
    virtual void OnContentLength(const std::wstring& urlPath, uint64_t total, int context) = 0;
    // After every block written (failed false), or once after a block that could not be
    // read or written (failed true). reserved is always 0. Returning 1 stops the download,
    // which then fails.
    virtual int OnProgress(bool failed, int reserved, uint64_t received, uint64_t total,
                           int context) = 0;
    // After the whole file has arrived (and matched its digest, when one was given), before
    // it is moved into place.
    virtual void OnFinished(int context) = 0;

  protected:
    ~IDownLoadCallBack() = default;
};

// How the working file is opened, with the values of the Windows creation dispositions.
inline constexpr unsigned CREATE_NEW = 1;         // fails when it exists
inline constexpr unsigned CREATE_ALWAYS = 2;      // created, or emptied when it exists
inline constexpr unsigned OPEN_EXISTING = 3;      // fails when it is missing
inline constexpr unsigned OPEN_ALWAYS = 4;        // opened, or created when missing
inline constexpr unsigned TRUNCATE_EXISTING = 5;  // emptied; fails when it is missing

// The user agent every download sends.
inline constexpr char kDownloaderUserAgent[] = "MyDownLoad";
// The largest piece read from the reply at a time.
inline constexpr size_t kDownloadReadBytes = 8192;
// The suffix of the working file beside the destination.
inline constexpr char kWorkingFileSuffix[] = ".upd";
// The most characters the host and the URL path may have.
inline constexpr size_t kMaxUrlPartChars = 259;

// Why DownloadFile failed; 0 is success.
enum DownloadResult : int {
    kDownloadOk = 0,
    kDownloadBadUrl = 1,          // the URL cannot be taken apart, or a part is too long
    kDownloadFailed = 2,          // the exchange, the status, the length, the file or a read
    kDownloadStopped = 3,         // OnProgress asked to stop, or the cancel token was cancelled
    kDownloadDigestMismatch = 4,  // the whole body arrived but its SHA-256 is not the one given
    kDownloadMoveFailed = 5,      // all went well but the working file could not be moved
};

class CFileDownloader {
  public:
    explicit CFileDownloader(int context = 0, IDownLoadCallBack* sink = nullptr)
        : context_(context), sink_(sink) {}

    // When set, the body must have this SHA-256 digest (64 hexadecimal digits, either case);
    // a body that differs, or a digest text that is not 64 hexadecimal digits, makes the
    // download fail after the transfer, as a broken transfer does.
    void ExpectSha256(std::string hex) {
        expectedSha256_ = std::move(hex);
        checkDigest_ = true;
    }
    // Cancelling the token ends a transfer under way at once; the download then fails.
    void SetCancelToken(platform::CancelToken token) { cancel_ = std::move(token); }
    // Refuses redirects: a redirect reply then fails the download as any status other than
    // 200 does, so the file comes from the URL's own server or not at all.
    void StayOnServer() { followRedirects_ = false; }
    // An extra CA bundle for an https URL (the system's trust store is always used).
    void SetCaFile(std::filesystem::path file) { caFile_ = std::move(file); }

    // Fetches url (http or https, on the URL's own port) into destination through the
    // working file destination + ".upd", opened with the given disposition. Returns 0 when
    // the whole announced length arrived and the working file was moved onto destination
    // (replacing it); otherwise one of DownloadResult. A status other than 200, a reply
    // without Content-Length, a reply that ends before its announced length, a stop and a
    // digest mismatch all fail, and the working file this call made is then removed, so
    // that nothing partial is left or moved into place.
    int DownloadFile(const std::wstring& url, const std::filesystem::path& destination,
                     unsigned creationDisposition);

    // Why the last download failed, in words, for traces and tests; empty after success.
    const std::string& LastError() const { return lastError_; }

  private:
    int context_;
    IDownLoadCallBack* sink_;
    std::string expectedSha256_;
    bool checkDigest_ = false;
    platform::CancelToken cancel_;
    std::filesystem::path caFile_;
    bool followRedirects_ = true;
    std::string lastError_;
};

}  // namespace lumat::maintenance
