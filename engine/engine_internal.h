#pragma once

// The engine's shared state and the view object behind a wkeWebView handle. Nothing here
// is exported: the library's export list names only the functions of wke.h.

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/wke.h"

struct wkeStringObject {
    std::string utf8;
    // The wide form is made on first request and kept, so that the pointer handed out
    // stays valid as long as the string does.
    mutable std::wstring wide;
    mutable bool wideValid = false;
};

namespace wke_engine {

template <class F>
struct Handler {
    F fn = nullptr;
    void* param = nullptr;
};

// How far the current page load has come, for the wkeIsLoading... queries and the load
// finished event.
struct LoadState {
    bool loading = false;
    // From the load's start until its document commits (or the load ends without one).
    // The old document still runs meanwhile, so nothing a page sends is honoured.
    bool provisional = false;
    bool documentReady = false;
    bool completed = false;
    bool succeeded = false;
    bool failed = false;
    wkeLoadingResult pendingResult = WKE_LOADING_SUCCEEDED;
    std::string failReason;
    std::string failingUri;  // the address a failed or stopped load was for
    // The address of a load that failed on a certificate the extra authority vouches for
    // (tls.cpp); the load is not reported, it goes again once WebKit has finished it. Any
    // navigation the host asks for before then clears it: the host's wins.
    std::string trustedRetryUri;
};

// Hands one navigation to WebKit (a load of the view's WebKit view).
using NavigationStart = std::function<void(WebKitWebView*)>;

// The document the view's top frame committed last: the only one whose messages count.
// The address is recorded from WebKit's load-committed event, never from anything a page
// sends; the nonce is the secret the document's own bridge made for itself, bound at the
// first message the document sends after its commit.
struct CommittedDocument {
    std::string uri;     // as the load committed; empty before the first commit
    std::string origin;  // OriginKey(uri)
    std::string nonce;   // empty until the document's first message
};

}  // namespace wke_engine

struct wkeWebViewObject {
    int id = 0;
    WebKitWebView* web = nullptr;  // one strong reference, dropped at teardown
    WebKitUserContentManager* content = nullptr;
    // A secret the top frame's bridge script carries in every message; a message without
    // it came from somewhere else (a subframe posting to the handler directly).
    std::string token;
    bool widgetAlive = true;  // false once GTK destroyed the widget (its window closed)
    // Callbacks into the host may destroy the view; teardown then waits until the
    // outermost callback has returned.
    int busy = 0;
    bool destroyPending = false;
    bool teardownScheduled = false;
    bool memoryCache = false;
    // Set while this view is being created for a page's window request of `opener`.
    wkeWebViewObject* createdForOpener = nullptr;

    std::string newWindowTarget;  // from the new-window decision, for the create event
    // The navigation the host asked for while another one was still on its way to the web
    // process (navigation.cpp); it goes out when its turn comes.
    wke_engine::NavigationStart waitingNavigation;
    wke_engine::LoadState load;
    // The address the engine last sent again after a certificate error (tls.cpp), until a
    // document commits: a second failure of it stands, so a refusal cannot loop.
    std::string retriedTrustedUri;
    wke_engine::CommittedDocument document;
    std::string name;
    std::map<std::string, void*> userValues;
    // Storage for texts handed out by pointer.
    std::string urlText;
    std::string titleText;
    std::wstring titleWide;
    std::string userAgentText;

    wke_engine::Handler<wkeTitleChangedCallback> onTitle;
    wke_engine::Handler<wkeURLChangedCallback> onUrl;
    wke_engine::Handler<wkeAlertBoxCallback> onAlert;
    wke_engine::Handler<wkeNavigationCallback> onNavigation;
    wke_engine::Handler<wkeCreateViewCallback> onCreateView;
    wke_engine::Handler<wkeDocumentReadyCallback> onDocumentReady;
    wke_engine::Handler<wkeLoadingFinishCallback> onLoadingFinish;
    wke_engine::Handler<wkeDownloadCallback> onDownload;
    wke_engine::Handler<wkeJsCallCallback> onJsCall;
};

namespace wke_engine {

using View = wkeWebViewObject;

struct Engine {
    WebKitWebContext* context = nullptr;
    bool separateProcesses = false;
    bool hardwareAcceleration = false;
    int nextViewId = 1;
    std::vector<View*> views;  // every live view, in creation order
    std::string cookieFile;
    // The view whose page asked for a new window, while the host's create-view callback
    // runs: wkeCreateWebView then relates the new view to it, as WebKit requires.
    View* opener = nullptr;
    // The host navigation on its way to the web process, and those waiting for it to get
    // there, in the order they were asked for (navigation.cpp).
    View* navigating = nullptr;
    std::deque<View*> waitingNavigations;
    guint navigationLimit = 0;     // the time-out source of the navigation on its way
    guint navigationDispatch = 0;  // the idle source that sends the next one
    // The extra authority bundle (wkeSetCaFile); empty: the system's authorities only.
    std::string caFile;
};

Engine& GetEngine();
// The view with that handle, or null when the handle is null, unknown or destroyed.
View* Live(wkeWebView handle);
// The view that owns a WebKit view, or null.
View* FromWebKit(WebKitWebView* web);

// Keeps a view from being torn down while a callback into the host runs; the view is
// torn down when the last guard goes and wkeDestroyWebView was called meanwhile.
class CallbackGuard {
  public:
    explicit CallbackGuard(View* view);
    ~CallbackGuard();
    CallbackGuard(const CallbackGuard&) = delete;
    CallbackGuard& operator=(const CallbackGuard&) = delete;
    // True while the view has not been asked to go away.
    bool ViewStillWanted() const { return !view_->destroyPending; }

  private:
    View* view_;
};

// Runs a host callback, keeping any C++ exception from crossing into GLib.
template <class F>
void CallHost(const char* what, F&& call) {
    try {
        call();
    } catch (...) {
        g_warning("node.so: the host's %s callback threw; ignored", what);
    }
}

// Texts.
std::string WideToUtf8(const wchar_t* text);
std::string WideToUtf8(const wchar_t* text, size_t length);
std::wstring Utf8ToWide(const std::string& text);
// A JavaScript string literal (double-quoted) holding the text.
std::string JsStringLiteral(const std::string& text);

// Script side: sets up a new view's content manager (bridge, bound functions, handler),
// and the value store.
void InstallScripts(View* view);
void ReleaseScripts(View* view);
void ResetValuesIfIdle();
// Answers a prompt() that the view's bridge made for a call of a bound function: runs the
// function when the call passes the checks every message passes, and sets the prompt's
// answer. False when the prompt is not the bridge's, which then is the page's own.
bool AnswerBoundCall(View* view, WebKitScriptDialog* dialog);

// A fresh secret for a view's bridge.
std::string NewToken();

// The page's document has been parsed.
void NotifyDocumentReady(View* view);

// Documents (document.cpp). The top frame's load committed a new document at uri; the
// previous document's messages are stale from now on.
void CommitDocument(View* view, const char* uri);
// The view's web process is gone, and its document with it.
void ForgetDocument(View* view);
// Whether a message that the bridge of some document of this view's top frame sent, with
// that document's nonce and its address as it was when the document started, comes from
// the committed document, at a moment its messages count.
bool FromCommittedDocument(View* view, const std::string& nonce, const std::string& href);
// "scheme://host:port" for an address with a host; the address without its fragment for
// one without (file:, about:, data:); empty text for what is not an absolute URI.
std::string OriginKey(const std::string& uri);
// Compares two secrets in a time that does not depend on where they differ.
bool SameSecret(const std::string& given, const std::string& expected);
// The length of the nonce a document's bridge makes, in hexadecimal digits.
inline constexpr size_t kDocumentNonceDigits = 32;

void TearDown(View* view);
void UpdateCacheModel();

// Certificates (tls.cpp). WatchCertificateErrors follows a new view's loads that fail on
// their server's certificate. When WebKit has finished a load that failed on a certificate
// the extra authority vouches for, RetryTrustedLoad sends that load again and returns true:
// the load is then not over for the host.
void WatchCertificateErrors(View* view);
bool RetryTrustedLoad(View* view);
// WebKit has been seen to end the first load of a server whose certificate it refuses with
// a cancelled operation ("Operation was cancelled") instead of its certificate error, and
// so without the certificate to check. While an extra authority is set, such a load of an
// https address, failed before its commit, goes once more (true) so that the certificate
// can be checked; a second failure of it stands.
bool RetryCancelledHandshake(View* view, WebKitLoadEvent event, const char* uri,
                             const GError* error);

// Navigations of the host: each is handed to WebKit only once no other one is still on its
// way into a web process (navigation.cpp explains why). WatchNavigations follows a new
// view's loads for this; a stop drops the view's waiting navigation; teardown forgets the
// view altogether.
void Navigate(View* view, NavigationStart start);
void WatchNavigations(View* view);
void DropWaitingNavigation(View* view);
void ForgetNavigations(View* view);

}  // namespace wke_engine
