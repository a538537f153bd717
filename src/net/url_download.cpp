/*
 * Downloads a URL through libcurl into a ".part" file beside the target, following up to 5
 * redirects, within 30 s to connect and 120 s in all. A CurlSink given maxBytes writes each
 * received piece to the file. Only a transfer that ends with CURLE_OK and a 2xx status gets its
 * file renamed over the target; in every other case the working file is removed.
 */
#include "net/url_download.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "net/curl_support.h"

namespace lumat::net {

namespace {

constexpr long kConnectSeconds = 30;
constexpr long kTotalSeconds = 120;
constexpr long kMaxRedirects = 5;

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

bool DownloadUrlToFile(const std::string& url, const std::filesystem::path& target,
                       const std::filesystem::path& caFile, size_t maxBytes,
                       const platform::CancelToken& cancel) {
    if (url.empty() || target.empty())
        return false;
    EnsureCurlGlobal();
    CurlEasyPtr handle(curl_easy_init());
    if (!handle)
        return false;
    std::filesystem::path working = target;
    working += ".part";
    std::unique_ptr<FILE, FileClose> file(std::fopen(working.c_str(), "wb"));
    if (!file)
        return false;
    CURL* curl = handle.get();
    // A short fwrite makes the callback return false.
    CurlSink sink(maxBytes, [&file](std::string_view piece) {
        return std::fwrite(piece.data(), 1, piece.size(), file.get()) == piece.size();
    });
    bool ok = ApplyCommonOptions(curl, caFile) &&
              curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalSeconds) == CURLE_OK &&
              sink.AttachBody(curl);
    long status = 0;
    ok = ok && PerformTransfer(curl, cancel) == CURLE_OK &&
         curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
         status < 300;
    // fflush is called first, so it runs even when the transfer already failed.
    ok = std::fflush(file.get()) == 0 && ok;
    // The file is closed before the rename and the remove.
    file.reset();
    std::error_code ec;
    if (ok)
        std::filesystem::rename(working, target, ec);
    // A failed rename also removes the working file, so target keeps what it had.
    if (!ok || ec) {
        std::filesystem::remove(working, ec);
        return false;
    }
    return true;
}

}  // namespace lumat::net
