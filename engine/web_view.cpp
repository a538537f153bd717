// Web views: creation and destruction, the WebKit signals turned into the engine's
// events, loading, history, titles and the other per-view calls.

#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "engine/engine_internal.h"

namespace wke_engine {

namespace {

// WebKit types with no counterpart here, including any added later, map to
// WKE_NAVIGATION_TYPE_OTHER.
wkeNavigationType ToNavigationType(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return WKE_NAVIGATION_TYPE_LINK_CLICK;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return WKE_NAVIGATION_TYPE_FORM_SUBMIT;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return WKE_NAVIGATION_TYPE_BACK_FORWARD;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return WKE_NAVIGATION_TYPE_RELOAD;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return WKE_NAVIGATION_TYPE_FORM_RESUBMIT;
        default:
            return WKE_NAVIGATION_TYPE_OTHER;
    }
}

// Gives an empty string when the action has no request or the request has no URI.
std::string ActionUrl(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

void OnTitle(WebKitWebView* web, GParamSpec*, View* view) {
    if (!view->onTitle.fn || view->destroyPending)
        return;
    const char* title = webkit_web_view_get_title(web);
    // The string object lives on the stack, so the pointer handed to the host is valid only during
    // the callback.
    wkeStringObject text{title ? title : "", {}, false};
    CallbackGuard guard(view);
    CallHost("title", [&] { view->onTitle.fn(view, view->onTitle.param, &text); });
}

void OnUri(WebKitWebView* web, GParamSpec*, View* view) {
    if (!view->onUrl.fn || view->destroyPending)
        return;
    const char* uri = webkit_web_view_get_uri(web);
    wkeStringObject text{uri ? uri : "", {}, false};
    CallbackGuard guard(view);
    CallHost("URL", [&] { view->onUrl.fn(view, view->onUrl.param, &text); });
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, View* view) {
    // A view waiting to be torn down starts no navigation and opens no window.
    if (view->destroyPending) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The request goes on to the create signal, whose action no longer names the
        // target; keep it for the create-view event.
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* target = webkit_navigation_action_get_frame_name(action);
        view->newWindowTarget = target ? target : "";
        // Returning FALSE lets WebKit go on to its own handling, which raises the create signal.
        return FALSE;
    }
    // Responses keep WebKit's handling, which turns what it cannot show into a download.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !view->onNavigation.fn)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    wkeStringObject url{ActionUrl(action), {}, false};
    wkeNavigationType navigationType =
        ToNavigationType(webkit_navigation_action_get_navigation_type(action));
    bool allow = true;
    CallbackGuard guard(view);
    CallHost("navigation", [&] {
        allow = view->onNavigation.fn(view, view->onNavigation.param, navigationType, &url);
    });
    // A navigation proceeds only if the host allowed it and the view was not destroyed inside the
    // callback. Anything else ignores the decision.
    if (allow && guard.ViewStillWanted())
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, View* view) {
    if (!view->onCreateView.fn || view->destroyPending)
        return nullptr;
    const char* target = webkit_navigation_action_get_frame_name(action);
    wkeStringObject url{ActionUrl(action), {}, false};
    // A frame name on the action itself wins. Otherwise the name kept by the policy handler is
    // used and then cleared, so it never leaks into a later request.
    wkeStringObject targetText{target ? target : view->newWindowTarget, {}, false};
    view->newWindowTarget.clear();
    wkeNewViewInfo info{ToNavigationType(webkit_navigation_action_get_navigation_type(action)),
                        &url, &targetText,
                        webkit_navigation_action_is_user_gesture(action) != FALSE};
    Engine& engine = GetEngine();
    // While the callback runs, engine.opener names this view, so a view created inside it relates
    // to this page and records it as its opener. The previous value is restored afterwards, so
    // nested requests unwind correctly.
    View* previousOpener = engine.opener;
    engine.opener = view;
    wkeWebView answer = nullptr;
    {
        CallbackGuard guard(view);
        CallHost("create-view",
                 [&] { answer = view->onCreateView.fn(view, view->onCreateView.param, &info); });
    }
    engine.opener = previousOpener;
    View* created = Live(answer);
    if (!created)
        return nullptr;
    // The returned view must have been created during this very callback and still have its
    // widget. Handing WebKit any other view's widget is refused.
    if (created->createdForOpener != view || !created->widgetAlive) {
        // WebKit can only open the window in a view made for this request.
        g_warning("node.so: the create-view callback returned a view not made for the request");
        return nullptr;
    }
    // Clearing the mark keeps the same view from being handed to a second request.
    created->createdForOpener = nullptr;
    return GTK_WIDGET(created->web);
}

// Records the end of a load and reports it. The state is updated even when no callback is set or
// the view is being destroyed, so the wkeIsLoading... queries stay right. Failure takes precedence
// over the pending result, e.g. a cancelled load that also failed reports WKE_LOADING_FAILED.
void FinishLoad(View* view, const std::string& finishedUrl) {
    LoadState& load = view->load;
    load.loading = false;
    load.completed = true;
    wkeLoadingResult result = load.failed ? WKE_LOADING_FAILED : load.pendingResult;
    load.succeeded = result == WKE_LOADING_SUCCEEDED;
    if (!view->onLoadingFinish.fn || view->destroyPending)
        return;
    wkeStringObject url{finishedUrl, {}, false};
    wkeStringObject reason{load.failed ? load.failReason : std::string(), {}, false};
    CallbackGuard guard(view);
    CallHost("loading-finish", [&] {
        view->onLoadingFinish.fn(view, view->onLoadingFinish.param, &url, result, &reason);
    });
}

void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent event, View* view) {
    if (event == WEBKIT_LOAD_STARTED) {
        // A new load discards the previous load's state, including any pending trusted retry.
        view->load = LoadState{};
        view->load.loading = true;
        view->load.provisional = true;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        view->load.provisional = false;
        CommitDocument(view, webkit_web_view_get_uri(web));
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // A load that ended before its commit leaves the old document in place.
        view->load.provisional = false;
        // A load already finished by the end of its web process is not reported twice.
        if (!view->load.loading)
            return;
        // A load that failed on a certificate the extra authority vouches for goes again;
        // the host hears only how that second load ends.
        if (RetryTrustedLoad(view))
            return;
        // The address that failed is reported in preference to the view's current URI, which can
        // still name the previous page.
        std::string url = view->load.failingUri;
        if (url.empty()) {
            const char* uri = webkit_web_view_get_uri(web);
            url = uri ? uri : "";
        }
        FinishLoad(view, url);
    }
}

// A load the engine or the host stopped is not a failure: the host shows its error screen
// only for pages that could not be reached or read.
bool IsStoppedLoad(const GError* error) {
    // Matches only these three errors. Any other error, or none, counts as a real failure.
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent event, const char* uri, GError* error,
                      View* view) {
    // A cancelled handshake that may be retried is swallowed here. Its finish event then queues
    // the retry in place of a report.
    if (RetryCancelledHandshake(view, event, uri, error))
        return TRUE;
    // Both kinds of failure keep the address, for the report sent when the finish event arrives.
    view->load.failingUri = uri ? uri : "";
    if (IsStoppedLoad(error)) {
        view->load.pendingResult = WKE_LOADING_CANCELED;
    } else {
        view->load.failed = true;
        view->load.failReason = error && error->message ? error->message : "load failed";
    }
    // Handled: WebKit shows no error page of its own, which would load as a second,
    // successful page.
    return TRUE;
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, View* view) {
    // The document is gone with the process, whether or not a load was running.
    ForgetDocument(view);
    view->load.provisional = false;
    if (!view->load.loading)
        return;
    view->load.failed = true;
    view->load.failReason = "the page's process ended";
    // The load is finished here because the dead process sends no finish event. Clearing loading
    // first (in FinishLoad) also keeps a late finish event from reporting it twice.
    FinishLoad(view, view->load.failingUri);
}

gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, View* view) {
    // TRUE suppresses the dialog for a view being torn down.
    if (view->destroyPending)
        return TRUE;
    // Dialogs used by the page bridge are answered first and never reach the host as alerts.
    if (AnswerBoundCall(view, dialog))
        return TRUE;
    // Confirm and prompt dialogs, and alerts with no host callback, go back to WebKit's default
    // handling.
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT ||
        !view->onAlert.fn)
        return FALSE;
    const char* message = webkit_script_dialog_get_message(dialog);
    wkeStringObject text{message ? message : "", {}, false};
    CallbackGuard guard(view);
    CallHost("alert", [&] { view->onAlert.fn(view, view->onAlert.param, &text); });
    return TRUE;
}

void OnWidgetDestroyed(GtkWidget*, View* view) {
    view->widgetAlive = false;
}

// Views share one web process: each new view is related to the first live one (or to
// the page that asked for it), unless the engine was told to keep them apart.
WebKitWebView* RelatedViewFor(const Engine& engine) {
    // The page that asked for the new view wins even when separate processes are requested,
    // because WebKit needs it related.
    if (engine.opener)
        return engine.opener->web;
    if (engine.separateProcesses)
        return nullptr;
    for (View* view : engine.views)
        if (!view->destroyPending && view->widgetAlive)
            return view->web;
    return nullptr;
}

}  // namespace

void NotifyDocumentReady(View* view) {
    view->load.documentReady = true;
    if (!view->onDocumentReady.fn || view->destroyPending)
        return;
    CallbackGuard guard(view);
    CallHost("document-ready",
             [&] { view->onDocumentReady.fn(view, view->onDocumentReady.param); });
}

}  // namespace wke_engine

using namespace wke_engine;

namespace {

// The text storage a getter hands out by pointer.
const char* Keep(std::string& slot, const char* value) {
    // The string is copied into a per-view slot, so the returned pointer stays valid until the
    // same getter is called again on that view or the view goes.
    slot = value ? value : "";
    return slot.c_str();
}

// The first load of a web host waits for the web process to start, or for its turn behind
// another view's navigation, before it asks for its page. The host's name is looked up in the
// meantime, once per host, so that the page's first connection does not wait for it.
void PrefetchHostOf(const std::string& url) {
    // Shared by all views and never emptied, so each host name is prefetched at most once for the
    // life of the program.
    static std::set<std::string> prefetched;
    Engine& engine = GetEngine();
    if (!engine.context)
        return;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                          g_ascii_strcasecmp(scheme, "https") == 0);
    // IP literals need no lookup. insert(...).second is false for a host already seen.
    if (web && host && *host && !g_hostname_is_ip_address(host) && prefetched.insert(host).second)
        webkit_web_context_prefetch_dns(engine.context, host);
    g_uri_unref(uri);
}

void LoadUri(wkeWebView webView, std::string url) {
    View* view = Live(webView);
    // An empty address is ignored, as is a view without a widget.
    if (!view || !view->widgetAlive || url.empty())
        return;
    // A bare host name ("example.com/x") is taken as a web address.
    if (!g_uri_peek_scheme(url.c_str()))
        url = "http://" + url;
    PrefetchHostOf(url);
    // The lambda owns a copy of the address, so the load does not depend on the caller's buffer
    // even if it runs later.
    Navigate(view, [url](WebKitWebView* web) { webkit_web_view_load_uri(web, url.c_str()); });
}

void LoadFile(wkeWebView webView, const std::string& fileName) {
    if (fileName.empty())
        return;
    gchar* absolute = g_canonicalize_filename(fileName.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    g_free(absolute);
    if (uri)
        LoadUri(webView, uri);
    g_free(uri);
}

void LoadHtml(wkeWebView webView, const char* html, const char* baseUrl) {
    View* view = Live(webView);
    if (!view || !view->widgetAlive || !html)
        return;
    std::optional<std::string> base;
    if (baseUrl)
        base = baseUrl;
    // The HTML and base address are copied into the lambda. A null base stays null rather than
    // becoming an empty string.
    Navigate(view, [text = std::string(html), base](WebKitWebView* web) {
        webkit_web_view_load_html(web, text.c_str(), base ? base->c_str() : nullptr);
    });
}

// Runs fn on a live view whose widget still exists; otherwise returns the fallback.
template <class R, class F>
R WithView(wkeWebView webView, R fallback, F fn) {
    // Dead handles and views whose widget was destroyed both get the fallback without calling fn.
    View* view = Live(webView);
    if (!view || !view->widgetAlive)
        return fallback;
    return fn(view);
}

}  // namespace

extern "C" {

wkeWebView wkeCreateWebView(void) {
    Engine& engine = GetEngine();
    // The engine is started on demand with default options when a view comes before any explicit
    // initialisation.
    if (!engine.context)
        wkeInitializeEx(nullptr);

    auto* view = new View;
    view->id = engine.nextViewId++;
    // Each view gets a fresh 32-hex-digit token for its page bridge.
    view->token = NewToken();
    view->content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    // Window requests always reach the host's create-view callback, which decides.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Composited with the GPU, every page holds its own GL buffers: on machines that render
    // GL in software that is some 70 MB per view, while the store's pages need none of it.
    if (!engine.hardwareAcceleration)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // A related view shares its web context and process. Otherwise the view gets the engine's
    // context.
    WebKitWebView* related = RelatedViewFor(engine);
    GObject* object =
        related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                     "user-content-manager", view->content,
                                                     "settings", settings, nullptr))
                : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                     engine.context, "user-content-manager",
                                                     view->content, "settings", settings, nullptr));
    // The view holds the settings now, so the local reference can go.
    g_object_unref(settings);
    // Sinks the widget's floating reference, so the View owns a real reference to it.
    view->web = WEBKIT_WEB_VIEW(g_object_ref_sink(object));
    g_object_set_data(G_OBJECT(view->web), "wke-view", view);
    // Set only when created inside a create-view callback. OnCreate checks this mark and then
    // clears it.
    if (engine.opener)
        view->createdForOpener = engine.opener;

    // Scripts are installed before any signal is connected or any page is loaded.
    InstallScripts(view);
    g_signal_connect(view->web, "notify::title", G_CALLBACK(OnTitle), view);
    g_signal_connect(view->web, "notify::uri", G_CALLBACK(OnUri), view);
    g_signal_connect(view->web, "decide-policy", G_CALLBACK(OnDecidePolicy), view);
    g_signal_connect(view->web, "create", G_CALLBACK(OnCreate), view);
    g_signal_connect(view->web, "load-changed", G_CALLBACK(OnLoadChanged), view);
    g_signal_connect(view->web, "load-failed", G_CALLBACK(OnLoadFailed), view);
    g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), view);
    g_signal_connect(view->web, "script-dialog", G_CALLBACK(OnScriptDialog), view);
    g_signal_connect(view->web, "destroy", G_CALLBACK(OnWidgetDestroyed), view);
    WatchNavigations(view);
    WatchCertificateErrors(view);
    // Listed last, so RelatedViewFor and id lookups see only fully set-up views.
    engine.views.push_back(view);
    return view;
}

void wkeDestroyWebView(wkeWebView webView) {
    View* view = Live(webView);
    if (!view)
        return;
    // busy counts this view's callbacks still on the stack.
    if (view->busy > 0) {
        // Inside one of this view's callbacks: the last one to return tears it down.
        view->destroyPending = true;
        UpdateCacheModel();
        return;
    }
    TearDown(view);
}

void* wkeGetWindowHandle(wkeWebView webView) {
    // The handle given out is the WebKitWebView widget itself.
    return WithView<void*>(webView, nullptr, [](View* v) { return static_cast<void*>(v->web); });
}

int wkeGetWebviewId(wkeWebView webView) {
    View* view = Live(webView);
    // 0 stands for a handle that is not live.
    return view ? view->id : 0;
}

bool wkeIsWebviewAlive(int id) {
    for (View* view : GetEngine().views)
        if (view->id == id && !view->destroyPending)
            return true;
    return false;
}

bool wkeIsWebviewValid(wkeWebView webView) {
    return Live(webView) != nullptr;
}

void wkeSetName(wkeWebView webView, const char* name) {
    if (View* view = Live(webView))
        view->name = name ? name : "";
}

const char* wkeGetName(wkeWebView webView) {
    View* view = Live(webView);
    return view ? view->name.c_str() : "";
}

void wkeSetWebViewName(wkeWebView webView, const char* name) {
    wkeSetName(webView, name);
}

const char* wkeWebViewName(wkeWebView webView) {
    return wkeGetName(webView);
}

void wkeSetUserKeyValue(wkeWebView webView, const char* key, void* value) {
    View* view = Live(webView);
    if (!view || !key)
        return;
    // A null value removes the key, so a later get returns null either way.
    if (value)
        view->userValues[key] = value;
    else
        view->userValues.erase(key);
}

void* wkeGetUserKeyValue(wkeWebView webView, const char* key) {
    View* view = Live(webView);
    if (!view || !key)
        return nullptr;
    auto it = view->userValues.find(key);
    return it == view->userValues.end() ? nullptr : it->second;
}

void wkeSetUserAgent(wkeWebView webView, const char* userAgent) {
    WithView<int>(webView, 0, [&](View* v) {
        webkit_settings_set_user_agent(webkit_web_view_get_settings(v->web), userAgent);
        return 0;
    });
}

void wkeSetUserAgentW(wkeWebView webView, const wchar_t* userAgent) {
    std::string text = WideToUtf8(userAgent);
    // A null user agent is passed on as null, not as an empty string.
    wkeSetUserAgent(webView, userAgent ? text.c_str() : nullptr);
}

const char* wkeGetUserAgent(wkeWebView webView) {
    return WithView<const char*>(webView, "", [](View* v) {
        return Keep(v->userAgentText,
                    webkit_settings_get_user_agent(webkit_web_view_get_settings(v->web)));
    });
}

void wkeLoadURL(wkeWebView webView, const char* url) {
    LoadUri(webView, url ? url : "");
}

void wkeLoadURLW(wkeWebView webView, const wchar_t* url) {
    LoadUri(webView, WideToUtf8(url));
}

void wkeLoadW(wkeWebView webView, const wchar_t* url) {
    LoadUri(webView, WideToUtf8(url));
}

void wkeLoadHTML(wkeWebView webView, const char* html) {
    LoadHtml(webView, html, nullptr);
}

void wkeLoadHtmlWithBaseUrl(wkeWebView webView, const char* html, const char* baseUrl) {
    LoadHtml(webView, html, baseUrl);
}

void wkeLoadHTMLW(wkeWebView webView, const wchar_t* html) {
    if (!html)
        return;
    std::string text = WideToUtf8(html);
    LoadHtml(webView, text.c_str(), nullptr);
}

void wkeLoadFile(wkeWebView webView, const char* fileName) {
    LoadFile(webView, fileName ? fileName : "");
}

void wkeLoadFileW(wkeWebView webView, const wchar_t* fileName) {
    LoadFile(webView, WideToUtf8(fileName));
}

const char* wkeGetURL(wkeWebView webView) {
    return WithView<const char*>(
        webView, "", [](View* v) { return Keep(v->urlText, webkit_web_view_get_uri(v->web)); });
}

const char* wkeGetTitle(wkeWebView webView) {
    return WithView<const char*>(
        webView, "", [](View* v) { return Keep(v->titleText, webkit_web_view_get_title(v->web)); });
}

const wchar_t* wkeGetTitleW(wkeWebView webView) {
    return WithView<const wchar_t*>(webView, L"", [](View* v) {
        const char* title = webkit_web_view_get_title(v->web);
        // Converted again on each call. The wide text lives in the view until the next call.
        v->titleWide = Utf8ToWide(title ? title : "");
        return v->titleWide.c_str();
    });
}

const char* wkeTitle(wkeWebView webView) {
    return wkeGetTitle(webView);
}

const wchar_t* wkeTitleW(wkeWebView webView) {
    return wkeGetTitleW(webView);
}

bool wkeIsLoading(wkeWebView webView) {
    View* view = Live(webView);
    return view && view->load.loading;
}

bool wkeIsLoadingSucceeded(wkeWebView webView) {
    View* view = Live(webView);
    // Both queries stay false while a load is under way, because LoadState is reset when it
    // starts.
    return view && view->load.completed && view->load.succeeded;
}

bool wkeIsLoadingFailed(wkeWebView webView) {
    View* view = Live(webView);
    return view && view->load.completed && view->load.failed;
}

bool wkeIsLoadingCompleted(wkeWebView webView) {
    View* view = Live(webView);
    return view && view->load.completed;
}

bool wkeIsDocumentReady(wkeWebView webView) {
    View* view = Live(webView);
    return view && view->load.documentReady;
}

bool wkeIsLoaded(wkeWebView webView) {
    return wkeIsLoadingSucceeded(webView);
}

bool wkeIsLoadFailed(wkeWebView webView) {
    return wkeIsLoadingFailed(webView);
}

bool wkeIsLoadComplete(wkeWebView webView) {
    return wkeIsLoadingCompleted(webView);
}

void wkeStopLoading(wkeWebView webView) {
    WithView<int>(webView, 0, [](View* v) {
        // A navigation still waiting for its turn is dropped first, so it cannot start after the
        // stop.
        DropWaitingNavigation(v);
        webkit_web_view_stop_loading(v->web);
        // Between a load that failed on a trusted certificate and its second start WebKit
        // loads nothing, so the stop ends the engine's own load here.
        if (v->load.loading && !v->load.trustedRetryUri.empty()) {
            // The address whose retry was pending is reported as cancelled, and clearing it makes
            // the queued RetryLater do nothing.
            v->load.failingUri = v->load.trustedRetryUri;
            v->load.trustedRetryUri.clear();
            v->load.pendingResult = WKE_LOADING_CANCELED;
            FinishLoad(v, v->load.failingUri);
        }
        return 0;
    });
}

void wkeReload(wkeWebView webView) {
    WithView<int>(webView, 0, [](View* v) {
        // Clearing the pending retry makes the queued RetryLater find nothing to load, so it
        // cannot undo this navigation. The same applies to going back and forward.
        v->load.trustedRetryUri.clear();
        webkit_web_view_reload(v->web);
        return 0;
    });
}

bool wkeCanGoBack(wkeWebView webView) {
    return WithView<bool>(webView, false,
                          [](View* v) { return webkit_web_view_can_go_back(v->web) != FALSE; });
}

bool wkeGoBack(wkeWebView webView) {
    return WithView<bool>(webView, false, [](View* v) {
        // Returns false and changes nothing when there is no history entry to go to.
        if (!webkit_web_view_can_go_back(v->web))
            return false;
        v->load.trustedRetryUri.clear();
        webkit_web_view_go_back(v->web);
        return true;
    });
}

bool wkeCanGoForward(wkeWebView webView) {
    return WithView<bool>(webView, false,
                          [](View* v) { return webkit_web_view_can_go_forward(v->web) != FALSE; });
}

bool wkeGoForward(wkeWebView webView) {
    return WithView<bool>(webView, false, [](View* v) {
        if (!webkit_web_view_can_go_forward(v->web))
            return false;
        v->load.trustedRetryUri.clear();
        webkit_web_view_go_forward(v->web);
        return true;
    });
}

void wkeResize(wkeWebView webView, int width, int height) {
    WithView<int>(webView, 0, [&](View* v) {
        // Negative sizes become -1, which leaves that dimension to GTK's natural size.
        gtk_widget_set_size_request(GTK_WIDGET(v->web), width < 0 ? -1 : width,
                                    height < 0 ? -1 : height);
        return 0;
    });
}

int wkeGetWidth(wkeWebView webView) {
    // The allocated size, which stays 0 until GTK has laid out the widget.
    return WithView<int>(
        webView, 0, [](View* v) { return gtk_widget_get_allocated_width(GTK_WIDGET(v->web)); });
}

int wkeGetHeight(wkeWebView webView) {
    return WithView<int>(
        webView, 0, [](View* v) { return gtk_widget_get_allocated_height(GTK_WIDGET(v->web)); });
}

int wkeWidth(wkeWebView webView) {
    return wkeGetWidth(webView);
}

int wkeHeight(wkeWebView webView) {
    return wkeGetHeight(webView);
}

void wkeSetFocus(wkeWebView webView) {
    WithView<int>(webView, 0, [](View* v) {
        gtk_widget_grab_focus(GTK_WIDGET(v->web));
        return 0;
    });
}

void wkeSetZoomFactor(wkeWebView webView, float factor) {
    // Rejects zero, negative, NaN and infinite factors. The negated test is needed because NaN
    // fails every comparison.
    if (!(factor > 0.0f) || !std::isfinite(factor))
        return;
    WithView<int>(webView, 0, [&](View* v) {
        webkit_web_view_set_zoom_level(v->web, factor);
        return 0;
    });
}

float wkeGetZoomFactor(wkeWebView webView) {
    // 0 means the handle was not live, since valid zoom levels are positive.
    return WithView<float>(webView, 0.0f, [](View* v) {
        return static_cast<float>(webkit_web_view_get_zoom_level(v->web));
    });
}

float wkeZoomFactor(wkeWebView webView) {
    return wkeGetZoomFactor(webView);
}

void wkeSetEditable(wkeWebView webView, bool editable) {
    WithView<int>(webView, 0, [&](View* v) {
        webkit_web_view_set_editable(v->web, editable);
        return 0;
    });
}

void wkeOnTitleChanged(wkeWebView webView, wkeTitleChangedCallback callback, void* param) {
    // Each setter replaces the callback and its parameter together. A null callback turns that
    // event off, as the handlers test fn first.
    if (View* view = Live(webView))
        view->onTitle = {callback, param};
}

void wkeOnURLChanged(wkeWebView webView, wkeURLChangedCallback callback, void* param) {
    if (View* view = Live(webView))
        view->onUrl = {callback, param};
}

void wkeOnAlertBox(wkeWebView webView, wkeAlertBoxCallback callback, void* param) {
    if (View* view = Live(webView))
        view->onAlert = {callback, param};
}

void wkeOnNavigation(wkeWebView webView, wkeNavigationCallback callback, void* param) {
    if (View* view = Live(webView))
        view->onNavigation = {callback, param};
}

void wkeOnCreateView(wkeWebView webView, wkeCreateViewCallback callback, void* param) {
    if (View* view = Live(webView))
        view->onCreateView = {callback, param};
}

void wkeOnDocumentReady(wkeWebView webView, wkeDocumentReadyCallback callback, void* param) {
    if (View* view = Live(webView))
        view->onDocumentReady = {callback, param};
}

void wkeOnLoadingFinish(wkeWebView webView, wkeLoadingFinishCallback callback, void* param) {
    if (View* view = Live(webView))
        view->onLoadingFinish = {callback, param};
}

void wkeOnDownload(wkeWebView webView, wkeDownloadCallback callback, void* param) {
    if (View* view = Live(webView))
        view->onDownload = {callback, param};
}

void wkeOnJsCall(wkeWebView webView, wkeJsCallCallback callback, void* param) {
    if (View* view = Live(webView))
        view->onJsCall = {callback, param};
}

}  // extern "C"
