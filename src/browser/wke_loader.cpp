#include "browser/wke_loader.h"

#include <vector>

#include "app/diag_log.h"
#include "net/api_request.h"
#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "platform/message_box.h"

namespace lumat::browser {

namespace {

constexpr wchar_t kMissingNameText[] = L"wke api not found";

void ShowMissingName(const std::string& name) {
    platform::ShowSystemMessageBox(kMissingNameText, platform::Utf8ToWide(name), platform::kMbOk);
}

// Why the engine could not be used goes to the error log (and the debug trace): the user
// only sees "InitNodeDllFailed", and the reason (a missing file, a missing dependency of
// node.so, a wrong architecture) is what a support request needs.
void LogEngineFailure(const std::string& library, const std::string& why) {
    const std::wstring name = platform::Utf8ToWide(library);
    const std::wstring reason = platform::Utf8ToWide(why);
    app::ErrorLog(L"InitWkeEngine: %ls: %ls", name.c_str(), reason.c_str());
    app::DebugTrace(L"InitWkeEngine: %ls: %ls", name.c_str(), reason.c_str());
}

MissingNamePresenter& Presenter() {
    static MissingNamePresenter presenter = ShowMissingName;
    return presenter;
}

// Every library a run opened. They stay loaded for the life of the process (each run adds
// one reference, as the system counts them); keeping them here keeps them reachable.
std::vector<platform::DynamicLibrary*>& OpenedLibraries() {
    static auto* libraries = new std::vector<platform::DynamicLibrary*>();
    return *libraries;
}

template <class Function>
void Bind(const platform::DynamicLibrary& library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(library.Symbol(name));
    if (!entry)
        Presenter()(name);
}

void BindTable(const platform::DynamicLibrary& library) {
    WkeApi& api = Wke();
#define LUMAT_WKE_BIND(family, ret, name, params) Bind(library, #name, api.name);
#define WKE_REAL LUMAT_WKE_BIND
#define WKE_NOOP LUMAT_WKE_BIND
#include "engine/wke_functions.h"
#undef WKE_REAL
#undef WKE_NOOP
#undef LUMAT_WKE_BIND
}

}  // namespace

WkeApi& Wke() {
    static WkeApi api;
    return api;
}

WkeExtensionApi& WkeExtensions() {
    static WkeExtensionApi extensions;
    return extensions;
}

void SetMissingNamePresenter(MissingNamePresenter presenter) {
    Presenter() = presenter ? std::move(presenter) : MissingNamePresenter(ShowMissingName);
}

bool InitWkeEngine(const wkeSettings* settings) {
    return InitWkeEngine(settings, kEngineLibrary);
}

bool InitWkeEngine(const wkeSettings* settings, const std::string& library) {
    auto* engine = new platform::DynamicLibrary;
    if (!engine->Open(library)) {
        LogEngineFailure(library, engine->LastError());
        delete engine;
        return false;
    }
    auto initialize =
        reinterpret_cast<decltype(&::wkeInitializeEx)>(engine->Symbol("wkeInitializeEx"));
    if (!initialize) {
        LogEngineFailure(library, "the library has no wkeInitializeEx");
        delete engine;
        return false;
    }
    OpenedLibraries().push_back(engine);
    Wke().wkeInitializeEx = initialize;
    initialize(settings);
    // Pages of the store's own servers may be vouched for by the authority of servers.ini,
    // as its API calls are; the engine learns it before any view exists.
    WkeExtensions().wkeSetCaFile =
        reinterpret_cast<decltype(&::wkeSetCaFile)>(engine->Symbol("wkeSetCaFile"));
    if (WkeExtensions().wkeSetCaFile)
        WkeExtensions().wkeSetCaFile(net::DefaultCaFile().c_str());
    BindTable(*engine);
    WkeExtensions().wkeOnJsCall =
        reinterpret_cast<decltype(&::wkeOnJsCall)>(engine->Symbol("wkeOnJsCall"));
    WkeExtensions().wkeGetCommittedURL =
        reinterpret_cast<decltype(&::wkeGetCommittedURL)>(engine->Symbol("wkeGetCommittedURL"));
    return true;
}

}  // namespace lumat::browser
