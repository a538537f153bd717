/*
 * The browser engine node.so: a flat C interface over WebKitGTK.
 *
 * Every function runs on the thread that runs GTK, and every callback is raised on it.
 * Texts: narrow texts are UTF-8; wide texts are wchar_t strings (UTF-32 on Linux). A text
 * that a function returns stays valid until the next call that returns a text of the same
 * view (or, for script values, until the script call that made it has returned), unless
 * the function says otherwise.
 *
 * The engine implements the functions that wke_functions.h marks WKE_REAL; those marked
 * WKE_NOOP are exported so that a loader finds every name, and do nothing and return
 * zero, false, a null pointer or an all-zero structure.
 *
 * Beyond the bound names, the engine exports its own extensions, declared at the end of
 * this file: wkeInitialize; wkeOnJsCall, the channel behind the page's window.wke.call;
 * wkeGetCommittedURL, the address that decides whether a page may command the host; and
 * wkeSetCaFile, the extra authority that pages' servers may be vouched for by.
 */
#ifndef LUMAT_ENGINE_WKE_H
#define LUMAT_ENGINE_WKE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define WKE_EXTERN_C extern "C"
#else
#define WKE_EXTERN_C extern
#endif
#define WKE_API WKE_EXTERN_C __attribute__((visibility("default")))

/* ---- Handles ---------------------------------------------------------------------- */

/* A web view: one page shown in one GTK widget (see wkeGetWindowHandle). */
typedef struct wkeWebViewObject* wkeWebView;
/* A text owned by the engine, handed to callbacks; read it with wkeGetString(W). */
typedef struct wkeStringObject* wkeString;
/* The execution state of one call from a page into a bound native function. */
typedef struct jsExecStateObject* jsExecState;
/* A script value: an opaque 64-bit handle, valid while the call that produced it runs
 * (values made outside any call stay valid until the next call into the engine from a
 * page, or the next wkeRunJS). The handle 0 is undefined. */
typedef int64_t jsValue;
/* Frames are not addressable through this engine; the type exists for the signatures. */
typedef void* wkeWebFrameHandle;
typedef void* wkeNetJob;
typedef void* wkeWebUrlRequestPtr;
typedef void* wkeWebUrlResponsePtr;

/* Structures of functions this engine only exports; never filled in. */
typedef struct wkeViewSettings wkeViewSettings;
typedef struct wkeProxy wkeProxy;
typedef struct wkeMemBuf wkeMemBuf;
typedef struct wkeSlist wkeSlist;
typedef struct wkePostBodyElement wkePostBodyElement;
typedef struct wkePostBodyElements wkePostBodyElements;
typedef struct wkeUrlRequestCallbacks wkeUrlRequestCallbacks;
typedef struct wkeDialogOptions wkeDialogOptions;
typedef struct wkeWindowCreateInfo wkeWindowCreateInfo;
typedef struct wkeScreenshotSettings wkeScreenshotSettings;
typedef struct wkePrintSettings wkePrintSettings;
typedef struct wkePdfDatas wkePdfDatas;
typedef struct jsData jsData;
typedef struct jsKeys jsKeys;
typedef struct jsExceptionInfo jsExceptionInfo;

/* ---- Plain types ------------------------------------------------------------------ */

typedef struct wkeRect {
    int x;
    int y;
    int w;
    int h;
} wkeRect;

typedef struct wkePoint {
    int x;
    int y;
} wkePoint;

/* Engine settings for wkeInitializeEx; a null pointer means all defaults. */
typedef struct wkeSettings {
    unsigned int flags; /* WKE_SETTING_... bits */
} wkeSettings;

/* Give every view its own web process instead of sharing one among all views. Costs
 * memory (each process holds its own copy of the page machinery); meant for measuring. */
#define WKE_SETTING_SEPARATE_PROCESSES 0x1u
/* Let WebKit composite pages with the GPU. Off by default: each page then holds GL
 * buffers of its own, tens of megabytes per view where GL is rendered in software, and
 * the store's pages draw as well without. */
#define WKE_SETTING_HARDWARE_ACCELERATION 0x2u

/* What started a navigation. */
typedef enum wkeNavigationType {
    WKE_NAVIGATION_TYPE_LINK_CLICK = 0,
    WKE_NAVIGATION_TYPE_FORM_SUBMIT = 1,
    WKE_NAVIGATION_TYPE_BACK_FORWARD = 2,
    WKE_NAVIGATION_TYPE_RELOAD = 3,
    WKE_NAVIGATION_TYPE_FORM_RESUBMIT = 4,
    WKE_NAVIGATION_TYPE_OTHER = 5
} wkeNavigationType;

/* How a page load ended. A load the engine or the host stopped (a new navigation, a
 * cancelled navigation, a link that turned into a download) ends CANCELED, not FAILED. */
typedef enum wkeLoadingResult {
    WKE_LOADING_SUCCEEDED = 0,
    WKE_LOADING_FAILED = 1,
    WKE_LOADING_CANCELED = 2
} wkeLoadingResult;

typedef enum jsType {
    JSTYPE_NUMBER = 0,
    JSTYPE_STRING = 1,
    JSTYPE_BOOLEAN = 2,
    JSTYPE_OBJECT = 3,
    JSTYPE_FUNCTION = 4,
    JSTYPE_UNDEFINED = 5,
    JSTYPE_ARRAY = 6,
    JSTYPE_NULL = 7
} jsType;

/* A page's request for a new window (window.open, a link with a target). */
typedef struct wkeNewViewInfo {
    wkeNavigationType navigationType;
    wkeString url;    /* the address the new window would load */
    wkeString target; /* the target frame name, empty when there is none */
    bool userGesture; /* the request came from a click or key press */
} wkeNewViewInfo;

/* ---- Callbacks -------------------------------------------------------------------- */

typedef void (*wkeTitleChangedCallback)(wkeWebView webView, void* param, const wkeString title);
typedef void (*wkeURLChangedCallback)(wkeWebView webView, void* param, const wkeString url);
/* A page's alert(); the engine shows nothing itself while a callback is set. */
typedef void (*wkeAlertBoxCallback)(wkeWebView webView, void* param, const wkeString message);
/* Raised before the view (or a frame in it) navigates; false cancels the navigation. */
typedef bool (*wkeNavigationCallback)(wkeWebView webView, void* param,
                                      wkeNavigationType navigationType, const wkeString url);
/* Return a view made by wkeCreateWebView during this callback to open the window in it
 * (the engine loads the address there), or null to open nothing. */
typedef wkeWebView (*wkeCreateViewCallback)(wkeWebView webView, void* param,
                                            const wkeNewViewInfo* info);
/* The main document has been parsed (DOMContentLoaded). */
typedef void (*wkeDocumentReadyCallback)(wkeWebView webView, void* param);
/* The main frame's load ended; failedReason is empty unless result is FAILED. */
typedef void (*wkeLoadingFinishCallback)(wkeWebView webView, void* param, const wkeString url,
                                         wkeLoadingResult result, const wkeString failedReason);
/* A response that the view cannot show (an attachment). The engine never saves downloads
 * itself: it reports the address here and drops its own transfer, whatever the answer. */
typedef bool (*wkeDownloadCallback)(wkeWebView webView, void* param, const char* url);
/* A bound script function (jsBindFunction). The page's call waits for it and returns its
 * result (a string, number, boolean, null or undefined) at once; a jsThrowException result
 * is thrown in the page as an Error with that message. */
typedef jsValue (*jsNativeFunction)(jsExecState es);
typedef jsValue (*wkeJsNativeFunction)(jsExecState es, void* param);
/* Callbacks of events this engine never raises (registration is accepted and ignored). */
typedef void (*wkeEventCallback)(void);
typedef void* (*wkeFileOpenCallback)(const char* path);
typedef void (*wkeFileCloseCallback)(void* handle);

/* ---- Functions -------------------------------------------------------------------- */

/* Creates the one web context that every view shares. Call it on the GTK thread after GTK
 * is initialised and before the first view; later calls do nothing. */
WKE_API void wkeInitializeEx(const wkeSettings* settings);

#define WKE_REAL(family, ret, name, params) WKE_API ret name params;
#define WKE_NOOP(family, ret, name, params) WKE_API ret name params;
#include "wke_functions.h"
#undef WKE_REAL
#undef WKE_NOOP

/* Notes on the implemented functions:
 * - wkeGetWindowHandle returns the view's GtkWidget* (a WebKitWebView); the host packs it
 *   into its own container. The engine keeps its own reference until wkeDestroyWebView.
 * - wkeSetCookieJarPath keeps cookies in the file "cookies.sqlite" of that folder (created
 *   with mode 0600); wkeSetCookieJarFullPath names the file itself. The store belongs to
 *   the engine, not the view: every view, present and future, shares it.
 * - wkeSetMemoryCacheEnable: WebKit caches per process, so the memory cache is on while
 *   at least one view asks for it.
 * - wkeRunJS(W) waits (running the GTK main loop) for the page's answer, at most ten
 *   seconds, and returns it as a string, number, boolean, null or undefined value.
 * - jsBindFunction / wkeJsBindFunction define a global function in the top frame of every
 *   view's pages loaded from then on. A call is synchronous for the page: it waits while
 *   the engine calls the native function on the GTK thread, and returns the function's
 *   result itself, not a Promise (`var r = Pay360LY(order)` gets the string). The call
 *   travels as the text of a prompt() that the page's bridge makes, which the engine
 *   answers in place of a dialog; only a prompt carrying the view's secret counts, so a
 *   page's own prompt() still raises the script dialog as before. Calls the engine refuses
 *   (see wkeOnJsCall) throw an Error in the page and never reach the native function.
 *   While the native function runs, the page's web process (shared by the views, unless
 *   WKE_SETTING_SEPARATE_PROCESSES) waits for it: its pages do not run scripts or paint,
 *   and a wkeRunJS into one of them waits until its time limit. A native function that
 *   shows a modal window therefore holds those pages still until the window closes. */

/* ---- Extensions ------------------------------------------------------------------- */

/* wkeInitializeEx(NULL). */
WKE_API void wkeInitialize(void);

/* The page-to-host channel. Pages in the top frame of a view get
 *     window.wke.call(text [, param1 [, param2]])
 * which returns a Promise. The engine checks each message before the callback sees it:
 * it must come from the view's top frame through window.wke.call; from the document the
 * view committed last (see wkeGetCommittedURL), and not while a new load is between its
 * start and its commit; every argument must be a string (a missing one reads as the empty
 * string) and the three together at most WKE_JS_CALL_MAX_BYTES bytes of UTF-8, which the
 * page's own process already enforces, so a larger call never leaves it. Any other message
 * rejects the Promise and never reaches the callback. The Promise resolves with the
 * callback's reply text, or null when the callback returns null or none is set. The engine
 * copies the reply at once, so the callback may return a pointer into storage it reuses on
 * the next call. Calls of bound functions (jsBindFunction) follow the same rules, their
 * arguments (objects as JSON text) capped at the same size; as they return at once, a
 * refused call throws in the page instead of rejecting a Promise. */
#define WKE_JS_CALL_MAX_BYTES (1024u * 1024u)
typedef const wchar_t* (*wkeJsCallCallback)(wkeWebView webView, void* param, const wchar_t* text,
                                            const wchar_t* param1, const wchar_t* param2);
WKE_API void wkeOnJsCall(wkeWebView webView, wkeJsCallCallback callback, void* param);

/* The address of the document the view's top frame committed last, as WebKit reported it
 * at the commit (same-document navigations such as a fragment or history.pushState do not
 * change it); empty before the first commit and after the page's process ended. While a
 * new load has started but not committed it is still the old document's address. It is
 * the address of the only document whose calls reach wkeOnJsCall's callback, so a host
 * decides from it whether a call may command it. The text stays valid until the view's
 * next commit. */
WKE_API const char* wkeGetCommittedURL(wkeWebView webView);

/* An extra certificate authority bundle (a PEM file, by its path) that pages' servers may be
 * vouched for by, beside the system's authorities; null or empty: the system's only. When
 * the top frame's load fails on its server's certificate, the engine checks the certificate
 * against the bundle for the address's host; one that passes is allowed for that host, in
 * every view, and the address is loaded again, so the host sees only the second load. Any
 * other failure is reported as before. The bundle is read at each such check; calls may
 * come at any time, and a certificate already allowed stays allowed. */
WKE_API void wkeSetCaFile(const char* path);

#endif /* LUMAT_ENGINE_WKE_H */
