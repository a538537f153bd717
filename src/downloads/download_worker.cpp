#include "downloads/download_worker.h"

#include <curl/curl.h>

#include <cstdio>
#include <limits>
#include <memory>

#include "net/curl_support.h"

namespace lumat::downloads {

namespace {

// libcurl hands the body over in pieces of at most this size. Larger pieces than its
// default mean fewer writes and callbacks for the large templates; much larger ones no
// longer stay in the processor's cache between being received and being written.
constexpr long kReceiveBufferBytes = 128 * 1024;

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

bool IsSuccessStatus(long status) {
    return status >= 200 && status < 300;
}

// libcurl's progress call, made about once a second even while no byte arrives: a set stop
// flag ends the transfer there. A transfer with a cancellable token has the token's own
// progress call instead, and the token is what ends it at once.
int AbortWhenFlagged(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return DownloadStopFlag().load() != 0 ? 1 : 0;
}

// Turns the bytes received so far into the percentages the dialog shows, reporting only a
// change (a large file would otherwise post thousands of messages with the same value).
class ProgressTracker {
  public:
    explicit ProgressTracker(const ProgressReport& report) : report_(report) {}

    void Received(CURL* handle, size_t bytes) {
        received_ += bytes;
        curl_off_t total = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) != CURLE_OK)
            total = -1;
        int percent = kProgressUnknown;
        if (total > 0) {
            uint64_t done = received_ >= static_cast<uint64_t>(total)
                                ? 100
                                : received_ * 100 / static_cast<uint64_t>(total);
            percent = static_cast<int>(done);
        }
        if (percent != last_ && report_) {
            last_ = percent;
            report_(percent);
        }
    }

  private:
    const ProgressReport& report_;
    uint64_t received_ = 0;
    int last_ = 0;  // the bar starts at 0, so 0 itself is never posted
};

}  // namespace

std::atomic<int>& DownloadStopFlag() {
    static std::atomic<int> flag{0};
    return flag;
}

TransferOutcome RunTemplateTransfer(const TransferJob& job, const platform::CancelToken& cancel,
                                    const ProgressReport& report) {
    auto stopped = [&cancel] { return DownloadStopFlag().load() != 0 || cancel.IsCancelled(); };
    if (job.url.empty() || job.tempPath.empty())
        return TransferOutcome::Failed;
    net::EnsureCurlGlobal();
    net::CurlEasyPtr handle(curl_easy_init());
    if (!handle)
        return TransferOutcome::Failed;
    // "wb": a working file of an interrupted run is emptied, never appended to.
    std::unique_ptr<FILE, FileClose> file(std::fopen(job.tempPath.c_str(), "wb"));
    if (!file)
        return TransferOutcome::Failed;
    CURL* curl = handle.get();
    ProgressTracker progress(report);
    bool statusChecked = false;
    net::CurlSink sink(std::numeric_limits<size_t>::max(), [&](std::string_view piece) {
        if (stopped())
            return false;
        if (!statusChecked) {
            // CURLOPT_FAILONERROR already refuses 400 and up; this also keeps the body of
            // a redirect or any other answer that is not the file out of the working file.
            long status = 0;
            if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                !IsSuccessStatus(status))
                return false;
            statusChecked = true;
        }
        if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size())
            return false;
        progress.Received(curl, piece.size());
        return true;
    });
    bool ready = net::ApplyCommonOptions(curl, job.caFile) &&
                 curl_easy_setopt(curl, CURLOPT_URL, job.url.c_str()) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortWhenFlagged) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
                 sink.AttachBody(curl);
    if (!ready)
        return TransferOutcome::Failed;
    CURLcode code = net::PerformTransfer(curl, cancel);
    long status = 0;
    bool complete = code == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                    IsSuccessStatus(status);
    // A file that cannot be written out whole is no download either.
    complete = std::fflush(file.get()) == 0 && complete;
    complete = std::fclose(file.release()) == 0 && complete;
    if (complete)
        return TransferOutcome::Complete;
    return stopped() ? TransferOutcome::Stopped : TransferOutcome::Failed;
}

}  // namespace lumat::downloads
