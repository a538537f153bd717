#include "net/curl_support.h"

#include <mutex>

#include "app/diag_log.h"
#include "platform/atomic_file.h"

namespace lumat::net {

namespace {

constexpr char kDebianCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";
// A CA file in servers.ini is a certificate or two; anything far larger is not one.
constexpr size_t kMaxCaFileBytes = 4u << 20;

}  // namespace

void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
            app::DebugTrace(L"curl_global_init return code err.\n");
    });
}

std::filesystem::path SystemCaBundle() {
    static const std::filesystem::path bundle = [] {
        EnsureCurlGlobal();
        std::filesystem::path found;
        if (CURL* probe = curl_easy_init()) {
            char* path = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path && *path)
                found = path;
            curl_easy_cleanup(probe);
        }
        return found.empty() ? std::filesystem::path(kDebianCaBundle) : found;
    }();
    return bundle;
}

bool CurlSink::AttachBody(CURL* handle) {
    return curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlSink::Receive) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_WRITEDATA, this) == CURLE_OK;
}

bool CurlSink::AttachHeaders(CURL* handle) {
    return curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlSink::Receive) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_HEADERDATA, this) == CURLE_OK;
}

size_t CurlSink::Receive(char* data, size_t size, size_t count, void* self) {
    auto* sink = static_cast<CurlSink*>(self);
    size_t bytes = size * count;
    try {
        if (bytes > sink->limit_ - sink->received_)
            return 0;
        sink->received_ += bytes;
        return sink->take_(std::string_view(data, bytes)) ? bytes : 0;
    } catch (...) {
        return 0;
    }
}

bool ApplyCommonOptions(CURL* handle, const std::filesystem::path& caFile) {
    bool ok = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!ok || caFile.empty())
        return ok;
    std::string extra;
    if (!platform::ReadWholeFile(caFile, extra, kMaxCaFileBytes) || extra.empty())
        return true;  // an unreadable extra CA adds nothing; the system trust still decides
    std::string bundle;
    platform::ReadWholeFile(SystemCaBundle(), bundle, kMaxCaFileBytes * 4);
    if (!bundle.empty() && bundle.back() != '\n')
        bundle += '\n';
    bundle += extra;
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    return curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

std::string CurlHeaderLine(const std::string& line) {
    if (line.size() > 1 && line.back() == ':' && line.find(':') == line.size() - 1) {
        std::string empty = line;
        empty.back() = ';';
        return empty;
    }
    return line;
}

}  // namespace lumat::net
