#include "net/curl_support.h"

#include <mutex>

#include "app/diag_log.h"
#include "platform/atomic_file.h"

namespace lumat::net {

namespace {

constexpr char kDebianCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";
// A CA file in servers.ini is a certificate or two; anything far larger is not one.
constexpr size_t kMaxCaFileBytes = 4u << 20;
// The longest a cancellable transfer sleeps in one wait when libcurl names no sooner
// moment of its own; a cancel wakes it earlier.
constexpr int kMultiWaitMs = 1000;

int AbortWhenCancelled(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const platform::CancelToken*>(token)->IsCancelled() ? 1 : 0;
}

// Takes the easy handle off the multi handle on every path, before either is cleaned up.
class MultiMembership {
  public:
    MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
    ~MultiMembership() {
        if (added_)
            curl_multi_remove_handle(multi_, easy_);
    }
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;
    bool Add() {
        added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
        return added_;
    }

  private:
    CURLM* multi_;
    CURL* easy_;
    bool added_ = false;
};

// Points the handle's progress callback at the token for one call, and away from it again
// when the call ends, so that a later transfer of the handle cannot reach a token gone by.
class ProgressWatch {
  public:
    ProgressWatch(CURL* handle, const platform::CancelToken& cancel) : handle_(handle) {
        set_ = curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, AbortWhenCancelled) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &cancel) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    }
    ~ProgressWatch() {
        // Switching progress off and clearing the pointer cannot fail for a valid handle;
        // there is nothing left to do about it if it did.
        (void)curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 1L);
        (void)curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, nullptr);
    }
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;
    bool Set() const { return set_; }

  private:
    CURL* handle_;
    bool set_ = false;
};

CURLcode FromMultiCode(CURLMcode code) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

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

CURLcode PerformTransfer(CURL* handle, const platform::CancelToken& cancel) {
    if (!cancel.MayBeCancelled())
        return curl_easy_perform(handle);
    if (cancel.IsCancelled())
        return CURLE_ABORTED_BY_CALLBACK;
    ProgressWatch progress(handle, cancel);
    if (!progress.Set())
        return CURLE_FAILED_INIT;

    CurlMultiPtr multi(curl_multi_init());
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    MultiMembership membership(multi.get(), handle);
    if (!membership.Add())
        return CURLE_FAILED_INIT;
    // Declared last, so unregistered first: no wake-up can reach a multi handle that is gone.
    // Should a wake-up fail, the wait below still ends within kMultiWaitMs and sees the
    // cancel then.
    platform::CancelCallback wake(cancel, [m = multi.get()] { (void)curl_multi_wakeup(m); });

    for (;;) {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi.get(), &running);
        if (code != CURLM_OK)
            return FromMultiCode(code);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                return message->data.result;
        }
        if (cancel.IsCancelled())
            return CURLE_ABORTED_BY_CALLBACK;
        if (running == 0)
            return CURLE_FAILED_INIT;  // ended without saying how: not a transfer that worked
        code = curl_multi_poll(multi.get(), nullptr, 0, kMultiWaitMs, nullptr);
        if (code != CURLM_OK)
            return FromMultiCode(code);
    }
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
