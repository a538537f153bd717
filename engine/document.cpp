// Which document of a view may talk to the host. A view's top frame shows one committed
// document at a time, but the documents before it do not fall silent at once: the old one
// keeps running from the start of a load until the new one commits; with WebKit's process
// swap it can live on in another web process for a moment after that commit; and another
// window of the same origin can keep calling its functions after it was replaced.
// A page decides neither what it is nor when it counts:
//   - The address and origin of the committed document are taken from WebKit's
//     load-committed event. The host decides trust from that address (wkeGetCommittedURL).
//   - From a load's start until its commit nothing a page sends is honoured: the outgoing
//     document is the only one that can send then. A load that ends without a commit
//     leaves the committed document as it was.
//   - Each document's bridge makes a nonce of its own before any page script runs, and
//     sends it, with the address its document started at, in every message; its first
//     message announces the document as it starts. A commit forgets the bound nonce; the
//     first message after it whose start address has the committed origin binds its
//     nonce, and from then on a message with any other nonce is stale. Messages from one
//     web process arrive in the order they were sent, and WebKit makes the new document,
//     which announces itself at once, in the same turn of the web process as the commit:
//     so the message that binds is the new document's announcement, before any script of
//     the page or of another window could send anything. A document of another origin
//     never binds or counts, however its message arrives. A page restored from the
//     back/forward cache does not start again: its first message after the commit binds.
//     So would any first message after a commit whose announcement came too early (it is
//     refused then, being sent before the commit).
// The other way, a token rotated before each navigation and baked into the script of the
// next document, needs the rotation to reach the web process before that document is made
// and the commit to know which rotation it got; WebKit tells neither a subframe's
// navigation from the top frame's at the policy decision nor which token a page restored
// from the back/forward cache or a navigation that never commits leaves in place.
// Binding at the first message has none of these gaps.

#include "engine/engine_internal.h"

namespace wke_engine {

namespace {

bool IsNonce(const std::string& text) {
    if (text.size() != kDocumentNonceDigits)
        return false;
    for (char c : text)
        if (!g_ascii_isxdigit(c) || g_ascii_isupper(c))
            return false;
    return true;
}

}  // namespace

bool SameSecret(const std::string& given, const std::string& expected) {
    if (given.size() != expected.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

std::string OriginKey(const std::string& uri) {
    GError* error = nullptr;
    // Scheme normalisation drops a scheme's default port, as WebKit writes addresses.
    auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
    GUri* parsed = g_uri_parse(uri.c_str(), flags, &error);
    if (!parsed) {
        g_clear_error(&error);
        return {};
    }
    std::string key;
    const char* host = g_uri_get_host(parsed);
    if (host && *host) {
        gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
        gchar* lowerHost = g_ascii_strdown(host, -1);
        key = std::string(scheme) + "://" + lowerHost;
        g_free(scheme);
        g_free(lowerHost);
        if (g_uri_get_port(parsed) > 0)
            key += ":" + std::to_string(g_uri_get_port(parsed));
    } else {
        key = uri.substr(0, uri.find('#'));
    }
    g_uri_unref(parsed);
    return key;
}

void CommitDocument(View* view, const char* uri) {
    view->document.uri = uri ? uri : "";
    view->document.origin = OriginKey(view->document.uri);
    view->document.nonce.clear();
}

void ForgetDocument(View* view) {
    view->document = CommittedDocument{};
}

bool FromCommittedDocument(View* view, const std::string& nonce, const std::string& href) {
    CommittedDocument& document = view->document;
    if (view->load.provisional || document.origin.empty() || !IsNonce(nonce))
        return false;
    if (OriginKey(href) != document.origin)
        return false;
    if (document.nonce.empty()) {
        document.nonce = nonce;
        return true;
    }
    return SameSecret(nonce, document.nonce);
}

}  // namespace wke_engine

using namespace wke_engine;

extern "C" {

const char* wkeGetCommittedURL(wkeWebView webView) {
    View* view = Live(webView);
    return view ? view->document.uri.c_str() : "";
}

}  // extern "C"
