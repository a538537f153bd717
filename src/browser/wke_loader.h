#pragma once

// The engine loader: loads node.so at run time, initialises the engine and binds every
// function of the engine's table by name into one process-wide table of pointers.

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/wke.h"

namespace lumat::browser {

// The bare file name of the engine library; the loader finds it beside the executable
// through the executable's RUNPATH.
inline constexpr char kEngineLibrary[] = "node.so";

// One entry per bound name: wkeInitializeEx, then the table of engine/wke_functions.h in
// its order. Every entry starts null, is overwritten by each successful run of the loader
// and is never cleared.
struct WkeApi {
    decltype(&::wkeInitializeEx) wkeInitializeEx = nullptr;
#define LUMAT_WKE_ENTRY(family, ret, name, params) decltype(&::name) name = nullptr;
#define WKE_REAL LUMAT_WKE_ENTRY
#define WKE_NOOP LUMAT_WKE_ENTRY
#include "engine/wke_functions.h"
#undef WKE_REAL
#undef WKE_NOOP
#undef LUMAT_WKE_ENTRY
};

// The process-wide table.
WkeApi& Wke();

// Engine functions beyond the bound names, looked up in the same library by every run of
// the loader that returns true. An engine without them leaves the entry null and no box
// is shown: they are this engine's own extensions (see engine/wke.h), not table names.
struct WkeExtensionApi {
    // The channel behind the page's window.wke.call.
    decltype(&::wkeOnJsCall) wkeOnJsCall = nullptr;
    // The committed document's address. Without it no page is taken to be trusted.
    decltype(&::wkeGetCommittedURL) wkeGetCommittedURL = nullptr;
    // The extra certificate authority. Each run of the loader hands it the CA file of
    // servers.ini (net::DefaultCaFile()) right after wkeInitializeEx; without it the engine
    // trusts the system's authorities only.
    decltype(&::wkeSetCaFile) wkeSetCaFile = nullptr;
};
WkeExtensionApi& WkeExtensions();

// Loads the engine library, calls wkeInitializeEx(settings), hands the engine the extra
// certificate authority of servers.ini (when it takes one) and binds the rest. Returns
// false, showing nothing, when the library cannot be loaded or lacks wkeInitializeEx;
// the table is then left as it was. Otherwise binds every name in order, shows one
// "wke api not found" box (captioned with the name) for each name the library lacks,
// and returns true. Call on the user-interface thread. The library is never unloaded.
bool InitWkeEngine(const wkeSettings* settings);
// The same with another library file name or path (tests use a stand-in engine).
bool InitWkeEngine(const wkeSettings* settings, const std::string& library);

// Shows the box for one missing name. The default is the system message box; tests put
// a recorder here. An empty function restores the default.
using MissingNamePresenter = std::function<void(const std::string& name)>;
void SetMissingNamePresenter(MissingNamePresenter presenter);

// Calls the table entry when it is bound. A null entry is skipped and the call yields the
// return type's zero (0, false, null), as if it had done nothing. Example:
//   WkeCall<&WkeApi::wkeSetZoomFactor>(view, 1.25f);
template <auto Entry, class... Args>
auto WkeCall(Args&&... args) {
    auto function = Wke().*Entry;
    using Result = decltype(function(std::forward<Args>(args)...));
    if (!function) {
        if constexpr (std::is_void_v<Result>)
            return;
        else
            return Result{};
    }
    return function(std::forward<Args>(args)...);
}

}  // namespace lumat::browser
