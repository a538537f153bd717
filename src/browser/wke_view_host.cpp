#include "browser/wke_view_host.h"

#include <map>
#include <string>

#include "browser/wke_loader.h"
#include "platform/codepage.h"

namespace lumat::browser {

namespace {

using DuiLib::CWkeWebkitUI;
using DuiLib::IWkeCallback;

// What the host keeps for one view. The engine hands it back to every callback.
struct ViewRecord {
    wkeWebView view = nullptr;
    // Null once the control went away; events are then dropped.
    CWkeWebkitUI* control = nullptr;
    std::wstring readyDocumentUrl;
    // Callbacks of this view in progress. A callback can run a nested loop (a modal box)
    // in which the control is destroyed; the record then stays until the outermost
    // callback has returned, because the engine's frames above still hold it.
    int depth = 0;
    bool orphaned = false;
};

std::wstring Wide(const wkeString text) {
    const wchar_t* wide = WkeCall<&WkeApi::wkeGetStringW>(text);
    return wide != nullptr ? std::wstring(wide) : std::wstring();
}

std::wstring PageUrl(wkeWebView view) {
    const char* url = WkeCall<&WkeApi::wkeGetURL>(view);
    return url != nullptr ? platform::Utf8ToWide(url) : std::wstring();
}

// Empty with an engine that cannot say: no page is then taken for a trusted one.
std::wstring CommittedUrl(wkeWebView view) {
    auto committed = WkeExtensions().wkeGetCommittedURL;
    const char* url = committed != nullptr ? committed(view) : nullptr;
    return url != nullptr ? platform::Utf8ToWide(url) : std::wstring();
}

// Calls the operation on the control's callback when there is one. Nothing thrown by a
// window's callback may cross back into the engine (a C interface over GLib signals), so
// it stops here.
template <class Result, class Operation>
Result Raise(ViewRecord* record, Result fallback, Operation operation) {
    if (record->control == nullptr)
        return fallback;
    IWkeCallback* callback = record->control->GetWkeCallback();
    if (callback == nullptr)
        return fallback;
    ++record->depth;
    Result result = fallback;
    try {
        result = operation(callback, record->control);
    } catch (...) {
        result = fallback;
    }
    if (--record->depth == 0 && record->orphaned)
        delete record;
    return result;
}

ViewRecord* Record(void* param) {
    return static_cast<ViewRecord*>(param);
}

void OnTitle(wkeWebView, void* param, const wkeString title) {
    std::wstring text = Wide(title);
    Raise(Record(param), 0, [&](IWkeCallback* cb, CWkeWebkitUI* control) {
        cb->OnWkeTitleChanged(control, text.c_str());
        return 0;
    });
}

void OnUrl(wkeWebView, void* param, const wkeString url) {
    std::wstring text = Wide(url);
    Raise(Record(param), 0, [&](IWkeCallback* cb, CWkeWebkitUI* control) {
        cb->OnWkeURLChanged(control, text.c_str());
        return 0;
    });
}

void OnAlert(wkeWebView, void* param, const wkeString message) {
    std::wstring text = Wide(message);
    Raise(Record(param), 0, [&](IWkeCallback* cb, CWkeWebkitUI* control) {
        cb->OnWkeAlertBox(control, text.c_str());
        return 0;
    });
}

bool OnNavigation(wkeWebView, void* param, wkeNavigationType type, const wkeString url) {
    std::wstring text = Wide(url);
    return Raise(Record(param), true, [&](IWkeCallback* cb, CWkeWebkitUI* control) {
        return cb->OnWkeNavigation(control, static_cast<int>(type), text.c_str());
    });
}

wkeWebView OnCreateView(wkeWebView, void* param, const wkeNewViewInfo* info) {
    return Raise(Record(param), static_cast<wkeWebView>(nullptr),
                 [&](IWkeCallback* cb, CWkeWebkitUI* control) {
                     return cb->OnWkeCreateView(control, info);
                 });
}

void OnDocumentReady(wkeWebView view, void* param) {
    ViewRecord* record = Record(param);
    // The engine raises this only for the committed document.
    record->readyDocumentUrl = CommittedUrl(view);
    Raise(record, 0, [&](IWkeCallback* cb, CWkeWebkitUI* control) {
        cb->OnWkeDocumentReady(control);
        return 0;
    });
}

void OnLoadingFinish(wkeWebView, void* param, const wkeString url, wkeLoadingResult result,
                     const wkeString failedReason) {
    std::wstring urlText = Wide(url);
    std::wstring reason = Wide(failedReason);
    Raise(Record(param), 0, [&](IWkeCallback* cb, CWkeWebkitUI* control) {
        cb->OnWkeLoadingFinish(control, urlText.c_str(), static_cast<int>(result), reason.c_str());
        return 0;
    });
}

bool OnDownload(wkeWebView, void* param, const char* url) {
    std::string text = url != nullptr ? url : "";
    return Raise(Record(param), false, [&](IWkeCallback* cb, CWkeWebkitUI* control) {
        return cb->OnWkeDownload(control, text.c_str());
    });
}

const wchar_t* OnJsCall(wkeWebView, void* param, const wchar_t* text, const wchar_t* param1,
                        const wchar_t* param2) {
    // The engine copies the reply as soon as this returns, so one buffer serves every view,
    // nested calls included.
    static std::wstring reply;
    std::wstring message = text != nullptr ? text : L"";
    std::wstring first = param1 != nullptr ? param1 : L"";
    std::wstring second = param2 != nullptr ? param2 : L"";
    std::optional<std::wstring> answer = Raise(
        Record(param), std::optional<std::wstring>(), [&](IWkeCallback* cb, CWkeWebkitUI* control) {
            return cb->OnWkeJsCall(control, message.c_str(), first.c_str(), second.c_str());
        });
    if (!answer)
        return nullptr;
    reply = std::move(*answer);
    return reply.c_str();
}

void RegisterEvents(wkeWebView view, ViewRecord* record) {
    WkeCall<&WkeApi::wkeOnTitleChanged>(view, record ? &OnTitle : nullptr, record);
    WkeCall<&WkeApi::wkeOnURLChanged>(view, record ? &OnUrl : nullptr, record);
    WkeCall<&WkeApi::wkeOnAlertBox>(view, record ? &OnAlert : nullptr, record);
    WkeCall<&WkeApi::wkeOnNavigation>(view, record ? &OnNavigation : nullptr, record);
    WkeCall<&WkeApi::wkeOnCreateView>(view, record ? &OnCreateView : nullptr, record);
    WkeCall<&WkeApi::wkeOnDocumentReady>(view, record ? &OnDocumentReady : nullptr, record);
    WkeCall<&WkeApi::wkeOnLoadingFinish>(view, record ? &OnLoadingFinish : nullptr, record);
    WkeCall<&WkeApi::wkeOnDownload>(view, record ? &OnDownload : nullptr, record);
    if (auto onJsCall = WkeExtensions().wkeOnJsCall)
        onJsCall(view, record ? &OnJsCall : nullptr, record);
}

class WkeViewHost final : public DuiLib::IWkeViewHost {
  public:
    wkeWebView CreateView(CWkeWebkitUI* control, GtkWidget** widget) override {
        wkeWebView view = WkeCall<&WkeApi::wkeCreateWebView>();
        if (view == nullptr)
            return nullptr;
        auto* record = new ViewRecord;
        record->view = view;
        record->control = control;
        records_[view] = record;
        RegisterEvents(view, record);
        if (widget != nullptr)
            *widget = static_cast<GtkWidget*>(WkeCall<&WkeApi::wkeGetWindowHandle>(view));
        return view;
    }

    void DestroyView(wkeWebView view) override {
        auto found = records_.find(view);
        if (found == records_.end())
            return;
        ViewRecord* record = found->second;
        records_.erase(found);
        record->control = nullptr;
        RegisterEvents(view, nullptr);
        WkeCall<&WkeApi::wkeDestroyWebView>(view);
        if (record->depth == 0)
            delete record;
        else
            record->orphaned = true;
    }

    void Navigate(wkeWebView view, const std::wstring& url) override {
        WkeCall<&WkeApi::wkeLoadURLW>(view, url.c_str());
    }
    void Back(wkeWebView view) override { WkeCall<&WkeApi::wkeGoBack>(view); }
    void Forward(wkeWebView view) override { WkeCall<&WkeApi::wkeGoForward>(view); }
    void Reload(wkeWebView view) override { WkeCall<&WkeApi::wkeReload>(view); }

    std::wstring GetURL(wkeWebView view) override { return PageUrl(view); }
    std::wstring GetCommittedURL(wkeWebView view) override { return CommittedUrl(view); }

    std::wstring GetReadyDocumentURL(wkeWebView view) override {
        auto found = records_.find(view);
        return found != records_.end() ? found->second->readyDocumentUrl : std::wstring();
    }

  private:
    std::map<wkeWebView, ViewRecord*> records_;
};

}  // namespace

void InstallWkeViewHost() {
    // Lives as long as the process: views of controls destroyed at exit still call it.
    static auto* host = new WkeViewHost;
    if (DuiLib::GetWkeViewHost() != host)
        DuiLib::SetWkeViewHost(host);
}

bool InitWkeEngineAndHost(const wkeSettings* settings) {
    if (!InitWkeEngine(settings))
        return false;
    InstallWkeViewHost();
    return true;
}

}  // namespace lumat::browser
