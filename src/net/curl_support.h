#pragma once

// What every libcurl transfer of the client shares: the process-wide library state, the
// certificate trust and the settings no transfer may go without.

#include <curl/curl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/cancel.h"

namespace lumat::net {

// Takes the process's reference on libcurl's global state the first time any thread asks
// (thread-safe); it is kept until the process exits. When curl_global_init fails the debug
// trace gets "curl_global_init return code err.\n" and transfers still go ahead.
void EnsureCurlGlobal();

// An easy handle released on every path.
struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

// A header list released on every path.
struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;

// The settings of every transfer: HTTP and HTTPS only (URLs can come from servers, and
// file:// or other schemes must never be fetched), no signals (transfers run on worker
// threads), and HTTPS certificates and host names verified. The trust is the system's CA
// bundle plus, when caFile names a readable PEM file, the certificates in it.
//
// libcurl takes a single CA source, so the extra CA cannot simply be named beside the
// system bundle. The two are joined in memory and handed over with CURLOPT_CAINFO_BLOB:
// this works with every TLS backend libcurl offers the blob option for, keeps the system
// trust complete, and needs no file of our own on disk. Returns false when an option was
// refused (the transfer should not go ahead then).
bool ApplyCommonOptions(CURL* handle, const std::filesystem::path& caFile);

// A multi handle released on every path.
struct CurlMultiCleanup {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiCleanup>;

// Performs the transfer set up on the handle, as curl_easy_perform does, except that
// cancelling the token ends it at once with CURLE_ABORTED_BY_CALLBACK (also before it
// starts, when the token is cancelled already). Two things make the end prompt: the
// progress callback (CURLOPT_XFERINFOFUNCTION) answers non-zero once the token is
// cancelled, so libcurl stops between any two steps of its own; and the transfer runs on a
// multi handle whose wait the cancel interrupts (curl_multi_wakeup), so a transfer stalled
// on a silent server notices at once rather than at libcurl's next progress tick. A token
// nobody can cancel leaves the plain curl_easy_perform. The handle's progress options are
// taken over for the length of the call and switched off afterwards.
CURLcode PerformTransfer(CURL* handle, const platform::CancelToken& cancel);

// The system CA bundle libcurl was built with, or the Debian bundle when it names none.
std::filesystem::path SystemCaBundle();

// Turns a header line into the form libcurl sends unchanged: a line "Name:" with nothing
// after the colon would make libcurl drop its own header of that name and send nothing, so
// it is given as "Name;", which libcurl sends as "Name:" with an empty value.
std::string CurlHeaderLine(const std::string& line);

// Where the bytes a transfer receives go, behind a cap on how many it takes in all. Its
// Receive is the one write callback of the client's transfers, for bodies and header lines
// alike; what differs between them (keeping bytes, converting text piece by piece, writing
// a file) is the take function.
class CurlSink {
  public:
    // Takes one received piece, in the order received; false ends the transfer.
    using Take = std::function<bool(std::string_view piece)>;

    CurlSink(size_t limit, Take take) : limit_(limit), take_(std::move(take)) {}
    CurlSink(const CurlSink&) = delete;
    CurlSink& operator=(const CurlSink&) = delete;

    // Hands the transfer's body (CURLOPT_WRITEFUNCTION) or its header lines
    // (CURLOPT_HEADERFUNCTION) to this sink, which must outlive the transfer. False when
    // libcurl refuses an option.
    bool AttachBody(CURL* handle);
    bool AttachHeaders(CURL* handle);

    // Bytes taken so far, counted as received (before any conversion).
    size_t received() const { return received_; }

  private:
    // A piece that would take the total past the limit is refused whole, and so is one the
    // take function fails or throws on: libcurl then ends the transfer with
    // CURLE_WRITE_ERROR. No exception leaves the callback into libcurl.
    static size_t Receive(char* data, size_t size, size_t count, void* self);

    size_t limit_;
    size_t received_ = 0;
    Take take_;
};

// The longest reply body any text transfer keeps. The store's replies and the small texts
// of the fallback fetch are a few kilobytes; a server that sends more is cut off here
// instead of filling memory.
inline constexpr size_t kMaxReplyBytes = 4u << 20;

}  // namespace lumat::net
