#include "platform/http.h"
#include "platform/url.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumat::platform {

namespace {

// WinInet waits 60 seconds for a connection or a reply by default; the callers that mirror
// it rely on a silent server giving up eventually, so this stack does the same.
constexpr unsigned kDefaultTimeoutSeconds = 60;
// One read hands over at most this much; a single-read caller gets at most this much too.
constexpr size_t kReadChunk = 64 * 1024;

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::string TakeError(GError*& error, const char* fallback) {
    std::string text = error != nullptr ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

// A fresh main context owned by the calling thread for the length of one exchange. The
// session binds itself to the thread-default context at creation; giving it a private one
// keeps its sources away from the main loop, whichever thread calls.
class PrivateContext {
  public:
    PrivateContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~PrivateContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

  private:
    GMainContext* context_;
};

// What the certificate check needs to try a server's chain against the extra CA file
// after the system's trust store has refused it.
struct ExtraTrust {
    GObjectPtr<GTlsDatabase> database;
    GObjectPtr<GSocketConnectable> identity;
};

gboolean AcceptWithExtraTrust(SoupMessage*, GTlsCertificate* certificate, GTlsCertificateFlags,
                              gpointer data) {
    auto* trust = static_cast<ExtraTrust*>(data);
    GError* error = nullptr;
    // Passing the server's identity makes the check cover the host name as well, so the
    // extra file widens the set of trusted issuers and nothing else.
    GTlsCertificateFlags flags = g_tls_database_verify_chain(
        trust->database.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
        trust->identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
        return FALSE;
    }
    return flags == 0 ? TRUE : FALSE;
}

// Cancels an exchange from a watchdog thread when its deadline passes; g_cancellable_cancel
// may be called from any thread, and the blocked libsoup call then returns at once.
class Deadline {
  public:
    Deadline(GCancellable* cancellable, unsigned deadlineMs) {
        if (deadlineMs == 0)
            return;
        watchdog_ = std::thread([this, cancellable, deadlineMs] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_.wait_for(lock, std::chrono::milliseconds(deadlineMs),
                                [this] { return finished_; }))
                g_cancellable_cancel(cancellable);
        });
    }
    ~Deadline() {
        if (!watchdog_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        watchdog_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watchdog_;
};

bool MethodCarriesBody(const std::string& method) {
    return strcasecmp(method.c_str(), "POST") == 0 || strcasecmp(method.c_str(), "PUT") == 0 ||
           strcasecmp(method.c_str(), "PATCH") == 0;
}

}  // namespace

std::optional<std::string> HttpResponse::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return std::nullopt;
}

HttpResponse HttpSend(const HttpRequest& request) {
    HttpResponse response;
    GError* error = nullptr;

    std::unique_ptr<GUri, UriUnref> uri(
        g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error));
    if (!uri) {
        response.error = "invalid URL: " + TakeError(error, "cannot parse");
        return response;
    }
    // The URL is judged by the client's one URL reader; GLib's parse is only what libsoup
    // takes.
    const std::optional<UrlParts> parts = ParseUrl(request.url);
    const bool https = parts && parts->scheme == "https";
    if (!parts || (!https && parts->scheme != "http") || parts->host.empty()) {
        response.error = "invalid URL: not an http or https address with a host";
        return response;
    }

    PrivateContext context;
    ExtraTrust trust;  // outlives the message whose signal points at it
    GObjectPtr<SoupSession> session(soup_session_new());
    // The content decoder would add "Accept-Encoding: gzip, deflate" and unpack replies, so
    // that the bytes read would no longer match the reply's Content-Length. WinInet asks
    // for no encoding by default, and callers count body bytes, so it is removed.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    soup_session_set_timeout(session.get(), request.timeoutSeconds != 0 ? request.timeoutSeconds
                                                                        : kDefaultTimeoutSeconds);
    // A session starts with the desktop's default proxy resolver; without one it connects
    // directly.
    if (request.proxy == ProxyMode::Direct)
        soup_session_set_proxy_resolver(session.get(), nullptr);

    GObjectPtr<SoupMessage> message(soup_message_new_from_uri(request.method.c_str(), uri.get()));
    if (!message) {
        response.error = "invalid request method or URL";
        return response;
    }
    if (!request.followRedirects)
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    // Setting the body first lets the stack write its Content-Length; it must not set a
    // Content-Type of its own, since callers give theirs among the headers.
    if (!request.body.empty() || MethodCarriesBody(request.method)) {
        GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
        soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes);
        g_bytes_unref(bytes);
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    // The user agent goes in as a plain header: the session's own setting would append the
    // library's product token to some values.
    if (!request.userAgent.empty())
        soup_message_headers_append(headers, "User-Agent", request.userAgent.c_str());
    if (request.bypassCache) {
        soup_message_headers_append(headers, "Pragma", "no-cache");
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
    }
    if (request.keepAlive)
        soup_message_headers_append(headers, "Connection", "Keep-Alive");
    for (const auto& [name, value] : request.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());

    if (https && !request.caFile.empty()) {
        trust.database.reset(g_tls_file_database_new(request.caFile.c_str(), &error));
        if (trust.database) {
            // GLib's form of the host (an IPv6 address without its brackets) is what TLS
            // compares the certificate with.
            int port = g_uri_get_port(uri.get());
            trust.identity.reset(
                g_network_address_new(g_uri_get_host(uri.get()), port > 0 ? port : 443));
            g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(AcceptWithExtraTrust),
                             &trust);
        } else {
            // An unreadable bundle adds nothing; the system's trust store still decides.
            g_clear_error(&error);
        }
    }

    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    Deadline deadline(cancellable.get(), request.deadlineMs);
    // g_cancellable_cancel may be called from any thread; the blocked call below then
    // returns at once (and a token cancelled already makes it fail before it connects).
    // Declared after the cancellable, so it is unregistered before the cancellable goes.
    CancelCallback onCancel(
        request.cancel, [cancellable = cancellable.get()] { g_cancellable_cancel(cancellable); });
    GObjectPtr<GInputStream> stream(
        soup_session_send(session.get(), message.get(), cancellable.get(), &error));
    if (!stream) {
        response.error = TakeError(error, "the request failed");
        response.cancelled = request.cancel.IsCancelled();
        g_signal_handlers_disconnect_by_data(message.get(), &trust);
        return response;
    }

    response.sent = true;
    response.status = soup_message_get_status(message.get());
    SoupMessageHeaders* replyHeaders = soup_message_get_response_headers(message.get());
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, replyHeaders);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        response.headers.emplace_back(name, value);

    size_t limit = request.sink ? std::numeric_limits<size_t>::max() : request.maxBodyBytes;
    if (request.bodyLimit)
        limit = std::min(limit, request.bodyLimit(response));
    std::optional<uint64_t> declared;
    if (soup_message_headers_get_encoding(replyHeaders) == SOUP_ENCODING_CONTENT_LENGTH)
        declared = static_cast<uint64_t>(soup_message_headers_get_content_length(replyHeaders));

    const size_t chunk = request.readChunkBytes != 0 ? request.readChunkBytes : kReadChunk;
    std::vector<char> buffer(std::min(limit, chunk));
    size_t total = 0;
    bool endOfStream = false;
    bool readFailed = false;
    while (total < limit) {
        size_t want = std::min(limit - total, chunk);
        gssize got =
            g_input_stream_read(stream.get(), buffer.data(), want, cancellable.get(), &error);
        if (got < 0) {
            response.error = TakeError(error, "reading the reply failed");
            readFailed = true;
            break;
        }
        if (got == 0) {
            endOfStream = true;
            break;
        }
        total += static_cast<size_t>(got);
        if (request.sink) {
            if (!request.sink(buffer.data(), static_cast<size_t>(got)))
                break;
        } else {
            response.body.append(buffer.data(), static_cast<size_t>(got));
        }
        if (request.singleRead)
            break;
    }
    response.bodyComplete = endOfStream || (!readFailed && declared && *declared == total);
    response.cancelled = !response.bodyComplete && request.cancel.IsCancelled();

    // Closing a reply stream that was not read to its end would otherwise read and drop
    // the rest, which can be large or never come; cancelling first makes the close give up
    // the connection at once instead.
    if (!endOfStream)
        g_cancellable_cancel(cancellable.get());
    g_input_stream_close(stream.get(), cancellable.get(), nullptr);
    stream.reset();
    soup_session_abort(session.get());
    g_signal_handlers_disconnect_by_data(message.get(), &trust);
    return response;
}

}  // namespace lumat::platform
