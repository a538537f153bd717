// Servers whose certificate comes from the extra authority the host names (wkeSetCaFile).
//
// WebKit checks a server's certificate against the system's authorities only, and a load
// that fails that check ends with WebKit's TLS error signal. The engine then checks the
// certificate itself against the extra authority bundle, for the host of the failed address
// and for a server's use, as the host's own HTTP code checks it. Only a certificate that
// passes is allowed, for that host alone, and the failed address is loaded again; any other
// failure stands and reaches the host as a failed load, as it did before.
//
// What the allowance covers: WebKit keeps it for the pair of host and certificate, so later
// pages, scripts, images and frames of that host that present the same certificate load
// from then on, in every view. A subresource or a frame of another host never raises the
// signal (WebKit raises it for the top frame's loads only) and so is never allowed here: it
// fails as before, and the page that holds it stays where it is. A form sent with POST that
// failed this way is loaded again as a plain GET of its address.

#include "engine/engine_internal.h"

namespace wke_engine {

namespace {

constexpr guint16 kHttpsPort = 443;

struct ParsedAddress {
    std::string host;
    guint16 port = kHttpsPort;
};

// The host and port of an https address; false for anything else.
bool ParseHttpsAddress(const char* uri, ParsedAddress& out) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    int port = g_uri_get_port(parsed);
    bool ok = scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && host[0];
    if (ok) {
        out.host = host;
        out.port = port > 0 && port <= 65535 ? static_cast<guint16>(port) : kHttpsPort;
    }
    g_uri_unref(parsed);
    return ok;
}

// Whether the certificate (with the chain the server sent) leads to an authority of the
// bundle, is valid now, is meant for a server, and names the host.
bool VouchedFor(const std::string& caFile, GTlsCertificate* certificate,
                const ParsedAddress& address) {
    GError* error = nullptr;
    // Read afresh each time: a failure of this kind is rare, and a bundle rewritten while
    // the program runs is then obeyed.
    GTlsDatabase* database = g_tls_file_database_new(caFile.c_str(), &error);
    if (!database) {
        g_warning("node.so: cannot read the authority bundle %s: %s", caFile.c_str(),
                  error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    GSocketConnectable* identity = g_network_address_new(address.host.c_str(), address.port);
    GTlsCertificateFlags flags = g_tls_database_verify_chain(
        database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
        G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    bool vouched = error == nullptr && flags == 0;
    g_clear_error(&error);
    g_object_unref(identity);
    g_object_unref(database);
    return vouched;
}

gboolean OnLoadFailedWithTlsErrors(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                                   GTlsCertificateFlags, View* view) {
    Engine& engine = GetEngine();
    ParsedAddress address;
    if (view->destroyPending || engine.caFile.empty() || !uri || !certificate ||
        !ParseHttpsAddress(uri, address))
        return FALSE;
    if (view->retriedTrustedUri == uri) {
        // WebKit refused the certificate again after it was allowed: let the failure stand
        // instead of loading the address round and round.
        view->retriedTrustedUri.clear();
        return FALSE;
    }
    if (!VouchedFor(engine.caFile, certificate, address))
        return FALSE;
    webkit_web_context_allow_tls_certificate_for_host(engine.context, certificate,
                                                      address.host.c_str());
    view->load.trustedRetryUri = uri;
    // Handled: WebKit reports no failure, and finishes the load next.
    return TRUE;
}

}  // namespace

bool RetryCancelledHandshake(View* view, WebKitLoadEvent event, const char* uri,
                             const GError* error) {
    ParsedAddress address;
    if (event != WEBKIT_LOAD_STARTED || view->destroyPending || GetEngine().caFile.empty() ||
        !uri || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        !ParseHttpsAddress(uri, address) || view->retriedTrustedUri == uri)
        return false;
    view->load.trustedRetryUri = uri;
    return true;
}

namespace {

void OnCommitted(WebKitWebView*, WebKitLoadEvent event, View* view) {
    if (event == WEBKIT_LOAD_COMMITTED)
        view->retriedTrustedUri.clear();
}

// Sends the load again from the main loop, never from inside the WebKit signal that ended
// the failed one. The view is looked up by its number, as it may be gone by then.
gboolean RetryLater(gpointer data) {
    int id = GPOINTER_TO_INT(data);
    for (View* view : GetEngine().views) {
        if (view->id != id)
            continue;
        // A new load since (it reset the load's state), a stop, or a newer navigation of
        // the host on its way to WebKit or waiting for its turn all mean the retry is no
        // longer wanted.
        std::string uri = view->load.trustedRetryUri;
        if (uri.empty() || view->destroyPending || !view->widgetAlive || view->waitingNavigation ||
            GetEngine().navigating == view)
            break;
        view->retriedTrustedUri = uri;
        Navigate(view, [uri](WebKitWebView* web) { webkit_web_view_load_uri(web, uri.c_str()); });
        break;
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void WatchCertificateErrors(View* view) {
    g_signal_connect(view->web, "load-failed-with-tls-errors",
                     G_CALLBACK(OnLoadFailedWithTlsErrors), view);
    g_signal_connect(view->web, "load-changed", G_CALLBACK(OnCommitted), view);
}

bool RetryTrustedLoad(View* view) {
    if (view->load.trustedRetryUri.empty() || view->destroyPending)
        return false;
    g_idle_add(RetryLater, GINT_TO_POINTER(view->id));
    return true;
}

}  // namespace wke_engine

using namespace wke_engine;

extern "C" {

void wkeSetCaFile(const char* path) {
    GetEngine().caFile = path ? path : "";
}

}  // extern "C"
