#pragma once

// The payment partner's SDK ("360LY.so") as the client runs it: fetching and decrypting the
// partner account at start-up, loading the SDK with it, placing orders for the payment
// page's "Pay360LY" function, and turning the SDK's status reports into what the payment
// dialog shows.
//
// Threads: LoadPaySdk runs on a worker (StartPaySdk starts it) while the user-interface
// thread may already ask whether the SDK is loaded, so the loaded SDK is published as one
// pointer, after its initialisation succeeded: a reader sees either no SDK or a loaded SDK
// whose account is already stored. Orders are placed on the user-interface thread. The SDK
// may report statuses on any thread.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cancel.h"
#include "platform/dynlib.h"
#include "platform/win_types.h"
#include "purchase/ly360_sdk.h"

namespace lumat::purchase {

// The SDK's file name beside the executable.
inline constexpr char kPaySdkFileName[] = "360LY.so";
// The longest appid kept, in UTF-16 units (the terminator comes on top).
inline constexpr size_t kMaxAppIdUnits = 127;
// The product id the account request names.
inline constexpr int kPayProductId = 2;
// The account request on the store API server.
inline constexpr wchar_t kPayAccountFormat[] =
    L"/api_rok/lumat/lmbg_360?product_id=%d&time=%s&sign=%s";
// The language text (section "Text") holding the Base64 form of the account key.
inline constexpr wchar_t kPayKeyTextName[] = L"RGSK";
// The message shown for the SDK's statuses 20 and 30.
inline constexpr wchar_t kPayStatusMessageKey[] = L"360PayStatus2030";

// The process-wide record of the SDK: the partner account, the loaded library, the last
// order's handle and the open payment dialog.
class PaySdkState {
  public:
    static PaySdkState& Instance();

    // The stored account. The appid text is a fixed buffer that changes only before an
    // SDK is loaded with it, so the pointer stays valid for the process.
    int64_t Qid() const;
    const char16_t* AppId() const { return appid_; }
    std::u16string AppIdText() const;
    // Stores the pair, the appid cut to kMaxAppIdUnits, unless a non-zero qid with a
    // non-empty appid is already stored. True when it stored.
    bool StoreAccount(int64_t qid, const std::u16string& appid);

    // The loaded SDK, or null. Published once its initialisation succeeded.
    const platform::DynamicLibrary* Module() const;
    bool Loaded() const { return Module() != nullptr; }
    // Makes library the loaded SDK; false (and library is closed) when one already is.
    bool Publish(std::unique_ptr<platform::DynamicLibrary> library);

    // The handle of the last order; 0 when none.
    int32_t CurrentPay() const { return currentPay_.load(); }
    void SetCurrentPay(int32_t handle) { currentPay_.store(handle); }

    // The payment dialog registers its window when it is created and clears it when it is
    // destroyed; statuses arriving meanwhile reach it, later ones nobody.
    void SetPayWindow(HWND window);
    // Clears the registration when it is still window's.
    void ClearPayWindow(HWND window);
    HWND PayWindow() const;

    // Runs action with the registered window under the lock that registration takes, so
    // the window cannot be cleared (and its dialog go away) while action uses it. action
    // is not called, and the result is 0, when no window is registered.
    intptr_t WithPayWindow(const std::function<intptr_t(HWND)>& action) const;

    // Empties the record, closing a loaded SDK. For tests only: in the client the SDK is
    // never unloaded, as an SDK thread may still be running its code.
    void ResetForTesting();

  private:
    PaySdkState() = default;
    mutable std::mutex mutex_;
    int64_t qid_ = 0;
    char16_t appid_[kMaxAppIdUnits + 1] = {};
    std::atomic<platform::DynamicLibrary*> module_{nullptr};
    std::atomic<int32_t> currentPay_{0};
    HWND payWindow_ = nullptr;
};

// The client's I360LYCallback: answers the SDK from PaySdkState. The main window hands
// this object (or its own one doing the same) to StartPaySdk.
I360LYCallback* PaySdkAccountCallback();

// What LoadPaySdk needs from the configuration, filled from it by Defaults().
struct PaySdkSettings {
    std::wstring apiBase;  // "https://host[:port]" of the store API
    std::filesystem::path caFile;
    std::filesystem::path libraryPath;  // the executable folder's 360LY.so
    std::wstring keyText;               // the language text "RGSK"
    std::function<std::time_t()> now;   // the clock; the system clock when empty
    // Limits of the fallback fetch's stages; tests shorten them.
    long curlTotalSeconds = 8;
    int socketTimeoutMs = 20000;
    int desktopTimeoutMs = 20000;
    platform::CancelToken cancel;

    static PaySdkSettings Defaults();
};

// The account request's URL for a time, signed.
std::wstring PayAccountUrl(const std::wstring& apiBase, std::time_t secondsSince1970);

// How a LoadPaySdk run ended, for tests and the debug trace.
enum class PaySdkLoad {
    NoReply,        // the request yielded nothing
    NotJson,        // the reply does not start with "{" or is no JSON object
    Refused,        // its code is not 1
    NoAccount,      // the stored qid is 0 or the appid empty (decryption failed, say)
    NoLibrary,      // the library is missing or cannot be loaded
    InitFailed,     // LY360_Init answered false; the library was closed again
    AlreadyLoaded,  // an SDK was loaded before; nothing changed
    Loaded,
};

// Fetches the account pair, stores it and loads the SDK with callback. Blocks.
PaySdkLoad LoadPaySdk(I360LYCallback* callback, const PaySdkSettings& settings);

// Starts LoadPaySdk(callback, PaySdkSettings::Defaults()) on a detached worker thread, as
// the main window does once while it initialises for partner "360". (Old Windows versions,
// where the partner's SDK does not run, have no counterpart here.) Cancelling the token
// ends the account request at once, so that a window closing during it is not kept
// waiting and no transfer outlives the process's network state.
// The caller keeps the thread and joins it before the program ends: the SDK's state is
// process-wide and must not be torn down under a load still running.
[[nodiscard]] std::thread StartPaySdk(I360LYCallback* callback, platform::CancelToken cancel = {});

// What an order shows the user. The payment dialog supplies these; by default the error
// goes to a plain system message box and no cursor changes.
struct PayUi {
    std::function<void(bool busy)> waitCursor;
    std::function<void(const std::wstring& text)> showError;
};

// "Pay360LY"(order): on the user-interface thread. Parses the order (one JSON object of
// UTF-8 text), cancels the previous order, places this one with userId as the user id and
// returns the SDK's result text in UTF-8, or the empty text when the order does not parse,
// no SDK is loaded, or the SDK refused it (its error text is then shown through ui).
std::string Pay360LY(const std::string& orderUtf8, int64_t userId, const PayUi& ui = {});

// Shows the "360PayStatus2030" box owned by the payment window on behalf of the SDK thread
// that reported status 20 or 30, and returns the box's result once the user closed it.
// It is called on that SDK thread (or on the user-interface thread itself, when the SDK
// reports there), so it must hand the box to the user-interface thread and wait for it.
// The payment dialog installs it; with none installed the status is answered 0 at once.
using PayStatusBox = std::function<int(HWND owner)>;
void SetPayStatusBox(PayStatusBox box);

// Posts a message to a window from any thread; the window library's PostMessageW unless a
// test installs another.
using PayPoster = std::function<bool(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;
void SetPayPoster(PayPoster poster);

// The status callback handed to LY360_Pay. 20 and 30: the status box; 50: posts
// WM_PAY_COMPLETED (wParam 50, lParam data) to the registered payment window and returns
// the post's result, or 0 with no window; anything else: returns the status.
extern "C" int32_t PaySdkStatusCallback(int32_t unused, int32_t status, int32_t data);

}  // namespace lumat::purchase
