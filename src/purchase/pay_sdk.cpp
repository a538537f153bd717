/*
 * Runs the partner SDK in three stages that meet in the process-wide PaySdkState. LoadPaySdk,
 * usually on StartPaySdk's worker, fetches the signed account request, decrypts qid and appid into
 * the state, opens the library and publishes it only after LY360_Init accepts. Pay360LY, on the
 * user-interface thread, reads the published module, cancels the previous order and places the new
 * one. PaySdkStatusCallback, which the SDK may call on any thread, routes statuses through the
 * hooks installed by SetPayStatusBox and SetPayPoster to the registered payment window. Because
 * the account is stored before the module is published, any reader that sees a module also sees
 * its account.
 */
#include "purchase/pay_sdk.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/app_paths.h"
#include "app/language.h"
#include "messages/client_messages.h"
#include "net/api_call.h"
#include "net/fallback_fetch.h"
#include "platform/codepage.h"
#include "platform/message_box.h"
#include "purchase/pay_crypto.h"
#include "uilib/ui_window.h"

namespace lumat::purchase {

namespace {

// The installed status hooks, behind their own mutex. The status callback copies a hook under this
// lock and then calls the copy without it, so a box that waits for the user blocks no installer.
struct Hooks {
    std::mutex mutex;
    PayStatusBox statusBox;
    PayPoster poster;
};

Hooks& GetHooks() {
    // Never destroyed: an SDK thread may report a status while the process exits.
    static Hooks* hooks = new Hooks;
    return *hooks;
}

// Writes only when LUMAT_DEBUG exists in the environment, whatever its value.
void Trace(const char* text) {
    if (std::getenv("LUMAT_DEBUG"))
        std::fprintf(stderr, "%s\n", text);
}

// Answers every SDK query from PaySdkState. AppId hands out the state's fixed buffer, which lives
// for the process because the state is never destroyed.
class AccountCallback final : public I360LYCallback {
  public:
    int64_t GetQid() override { return PaySdkState::Instance().Qid(); }
    const char16_t* GetAppId() override { return PaySdkState::Instance().AppId(); }
};

// A null library yields a null function, so each caller's `if` simply skips a step whose export,
// or whose whole library, is absent.
template <class Fn>
Fn Lookup(const platform::DynamicLibrary* library, const char* name) {
    return library ? reinterpret_cast<Fn>(library->Symbol(name)) : nullptr;
}

// A UTF-16 text the SDK wrote into a buffer of units, read up to its terminator or the
// buffer's end, whichever comes first: an SDK that forgets the terminator does not make the
// client read past the record.
std::wstring BoundedText(const char16_t* text, size_t units) {
    // Stops at `units` even without a terminator. For example, a 4-unit buffer holding "abcd" with
    // no zero gives "abcd".
    size_t length = 0;
    while (length < units && text[length] != u'\0') ++length;
    return platform::Utf16ToWide(std::u16string_view(text, length));
}

}  // namespace

// ---- State --------------------------------------------------------------------------

PaySdkState& PaySdkState::Instance() {
    // Never destroyed, for the same reason as the hooks.
    static PaySdkState* state = new PaySdkState;
    return *state;
}

int64_t PaySdkState::Qid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return qid_;
}

std::u16string PaySdkState::AppIdText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return appid_;
}

bool PaySdkState::StoreAccount(int64_t qid, const std::u16string& appid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refuses only when both halves are set. A stored pair of qid 0 with appid "x", or qid 5 with
    // an empty appid, is overwritten by the next call.
    if (qid_ != 0 && appid_[0] != u'\0')
        return false;
    qid_ = qid;
    // Cuts a long appid: a 200-unit appid keeps 127 units, and the last slot stays the terminator.
    size_t units = std::min(appid.size(), kMaxAppIdUnits);
    std::copy_n(appid.data(), units, appid_);
    // Zeroes the tail so that a shorter appid leaves nothing behind from a longer one stored
    // earlier.
    std::fill(appid_ + units, std::end(appid_), u'\0');
    return true;
}

const platform::DynamicLibrary* PaySdkState::Module() const {
    // Acquire pairs with Publish's acq_rel exchange, so the account stored before publishing is
    // visible to whoever sees the pointer.
    return module_.load(std::memory_order_acquire);
}

bool PaySdkState::Publish(std::unique_ptr<platform::DynamicLibrary> library) {
    platform::DynamicLibrary* expected = nullptr;
    // Only the first publisher wins. A loser returns with `library` still owning its object, which
    // the unique_ptr destroys.
    if (!module_.compare_exchange_strong(expected, library.get(), std::memory_order_acq_rel))
        return false;
    // Ownership passes to the state from here on; the pointer is deleted only by ResetForTesting.
    library.release();
    return true;
}

void PaySdkState::SetPayWindow(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    payWindow_ = window;
}

void PaySdkState::ClearPayWindow(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An older dialog's destruction leaves a newer dialog's registration in place.
    if (payWindow_ == window)
        payWindow_ = nullptr;
}

HWND PaySdkState::PayWindow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return payWindow_;
}

intptr_t PaySdkState::WithPayWindow(const std::function<intptr_t(HWND)>& action) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // `action` runs while the mutex is held. It must not call PayWindow, SetPayWindow or
    // ClearPayWindow, because std::mutex is not recursive.
    return payWindow_ ? action(payWindow_) : 0;
}

void PaySdkState::ResetForTesting() {
    // Swapped out atomically before the lock is taken, so concurrent Module readers see either the
    // old pointer or null.
    delete module_.exchange(nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    qid_ = 0;
    std::fill(std::begin(appid_), std::end(appid_), u'\0');
    currentPay_ = 0;
    payWindow_ = nullptr;
}

I360LYCallback* PaySdkAccountCallback() {
    static AccountCallback* callback = new AccountCallback;
    return callback;
}

// ---- Loading ------------------------------------------------------------------------

PaySdkSettings PaySdkSettings::Defaults() {
    PaySdkSettings settings;
    settings.apiBase = net::ApiBaseUrl();
    settings.caFile = net::DefaultCaFile();
    settings.libraryPath = app::AppPaths::Get().executableDir / kPaySdkFileName;
    settings.keyText = app::Text(kPayKeyTextName);
    return settings;
}

std::wstring PayAccountUrl(const std::wstring& apiBase, std::time_t secondsSince1970) {
    // The signature is computed over the same time text that goes into the query, filling %d, %s
    // and %s in that order.
    std::string time = PayTimeText(secondsSince1970);
    std::string sign = PaySignature(time);
    return apiBase + net::FormatUrl(kPayAccountFormat, {kPayProductId, platform::Utf8ToWide(time),
                                                        platform::Utf8ToWide(sign)});
}

PaySdkLoad LoadPaySdk(I360LYCallback* callback, const PaySdkSettings& settings) {
    std::time_t now = settings.now ? settings.now() : std::time(nullptr);
    net::FallbackOptions options;
    options.limits.curlTotalSeconds = settings.curlTotalSeconds;
    options.limits.socketTimeoutMs = settings.socketTimeoutMs;
    options.limits.desktopTimeoutMs = settings.desktopTimeoutMs;
    options.caFile = settings.caFile;
    options.cancel = settings.cancel;
    std::wstring reply = net::GetStringFromUrl(PayAccountUrl(settings.apiBase, now), true, options);
    // The checks run from cheapest to costliest: no text, no leading brace, envelope not JSON,
    // envelope not ok.
    if (reply.empty())
        return PaySdkLoad::NoReply;
    // Exactly "{" first: a reply with anything before it, even a blank, is not the store's.
    if (reply.front() != L'{')
        return PaySdkLoad::NotJson;
    net::ApiReply envelope = net::ApiReply::Parse(platform::WideToAnsi(reply), false, true);
    if (envelope.status() == net::ApiReply::Status::NotJson)
        return PaySdkLoad::NotJson;
    if (!envelope.ok())
        return PaySdkLoad::Refused;

    // A key text that fails Base64 decoding falls back to an empty key instead of aborting the
    // load.
    std::string key = Base64Decode(platform::WideToUtf8(settings.keyText)).value_or("");
    std::string qidText = DecryptAccountText(envelope.DataBytes("qid"), key);
    std::string appidText = DecryptAccountText(envelope.DataBytes("appid"), key);
    PaySdkState& state = PaySdkState::Instance();
    // The store result is ignored: an account already complete is kept, and the checks below use
    // whatever the state holds.
    state.StoreAccount(ParseAtoi64(qidText),
                       platform::WideToUtf16(platform::Utf8ToWide(appidText)));

    // Checked after storing, so a later run can still complete a partial account but never reloads
    // the library.
    if (state.Loaded())
        return PaySdkLoad::AlreadyLoaded;
    if (state.Qid() == 0 || state.AppIdText().empty())
        return PaySdkLoad::NoAccount;
    auto library = std::make_unique<platform::DynamicLibrary>();
    if (!library->Open(settings.libraryPath.string())) {
        Trace(("360LY: " + library->LastError()).c_str());
        return PaySdkLoad::NoLibrary;
    }
    // The SDK is published only once LY360_Init accepted the account: published earlier, a
    // payment page could place an order in a library that is about to be closed.
    if (auto init = Lookup<LY360_InitFn>(library.get(), kLy360InitName)) {
        // Only the low byte counts: 0x100 is a refusal, while 0x101 is acceptance.
        if ((init(callback) & 0xFF) == 0) {
            library->Close();
            return PaySdkLoad::InitFailed;
        }
    }
    // Another loader may have published between the check on Loaded and this point; that race ends
    // as AlreadyLoaded.
    return state.Publish(std::move(library)) ? PaySdkLoad::Loaded : PaySdkLoad::AlreadyLoaded;
}

std::thread StartPaySdk(I360LYCallback* callback, platform::CancelToken cancel) {
    // The thread catches everything, because an exception escaping a std::thread function calls
    // std::terminate. The load result is discarded.
    return std::thread([callback, cancel] {
        try {
            PaySdkSettings settings = PaySdkSettings::Defaults();
            settings.cancel = cancel;
            LoadPaySdk(callback, settings);
        } catch (...) {
            Trace("LoadPaySdk except.");
        }
    });
}

// ---- Orders -------------------------------------------------------------------------

std::string Pay360LY(const std::string& orderUtf8, int64_t userId, const PayUi& ui) {
    Json::Value order;
    Json::Reader reader;
    // A page's order is one JSON object; anything else is no order.
    if (!reader.parse(orderUtf8, order, false) || !order.isObject())
        return {};
    std::string goodsId = net::JsonBytes(order, "goodsId");
    std::string goodsDes = net::JsonBytes(order, "goodsDes");
    std::string goodsAttach = net::JsonBytes(order, "goodsAttach");
    std::string mchNo = net::JsonBytes(order, "mchNo");
    int payAmount = net::JsonInt(order, "payAmount");

    PaySdkState& state = PaySdkState::Instance();
    const platform::DynamicLibrary* sdk = state.Module();
    // Without a module nothing is cancelled or placed.
    if (!sdk)
        return {};
    // The handle is reset even when the cancel export is missing, so a stale handle is never
    // cancelled twice.
    if (int32_t previous = state.CurrentPay(); previous != 0) {
        if (auto cancel = Lookup<LY360_CancelPayFn>(sdk, kLy360CancelPayName))
            cancel(previous);
        state.SetCurrentPay(0);
    }

    auto utf16 = [](const std::string& utf8) {
        return platform::WideToUtf16(platform::Utf8ToWide(utf8));
    };
    std::u16string mch = utf16(mchNo), goods = utf16(goodsId), des = utf16(goodsDes),
                   attach = utf16(goodsAttach), user = utf16(std::to_string(userId));
    // Cleared although the SDK fills it, so that an SDK that leaves a field alone reports
    // no failure and an empty result rather than whatever the stack held.
    PaySdkResult result{};
    if (ui.waitCursor)
        ui.waitCursor(true);
    if (auto pay = Lookup<LY360_PayFn>(sdk, kLy360PayName)) {
        // If LY360_Pay is not exported, CurrentPay stays 0 and `result` stays zeroed, so the
        // function returns the empty text without showing an error.
        state.SetCurrentPay(pay(mch.c_str(), goods.c_str(), des.c_str(), attach.c_str(),
                                user.c_str(), payAmount, 0, 0, PaySdkStatusCallback, &result));
    }
    if (ui.waitCursor)
        ui.waitCursor(false);

    // Any non-zero flag counts as a refusal, and the SDK's result text is then not returned.
    if (result.errorFlag != 0) {
        std::wstring error = BoundedText(result.errorText, kLy360ErrorTextUnits);
        if (ui.showError)
            ui.showError(error);
        else
            platform::ShowSystemMessageBox(error, L"Error", platform::kMbOk);
        return {};
    }
    return platform::WideToUtf8(BoundedText(result.resultText, kLy360ResultTextUnits));
}

// ---- Status reports -----------------------------------------------------------------

void SetPayStatusBox(PayStatusBox box) {
    Hooks& hooks = GetHooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    // Installing an empty function uninstalls the box; statuses 20 and 30 are then answered 0.
    hooks.statusBox = std::move(box);
}

void SetPayPoster(PayPoster poster) {
    Hooks& hooks = GetHooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    hooks.poster = std::move(poster);
}

extern "C" int32_t PaySdkStatusCallback(int32_t, int32_t status, int32_t data) {
    // Nothing may unwind into the SDK's own code.
    try {
        Hooks& hooks = GetHooks();
        PaySdkState& state = PaySdkState::Instance();
        // The window is read separately from the hook lock and may be null when no payment dialog
        // is open; the box receives it as it is.
        if (status == kLy360StatusPaying || status == kLy360StatusPending) {
            PayStatusBox box;
            {
                std::lock_guard<std::mutex> lock(hooks.mutex);
                box = hooks.statusBox;
            }
            // The box waits for the user; no lock is held meanwhile.
            return box ? box(state.PayWindow()) : 0;
        }
        if (status == kLy360StatusPaid) {
            PayPoster poster;
            {
                std::lock_guard<std::mutex> lock(hooks.mutex);
                poster = hooks.poster;
            }
            // The post happens under the registration lock, so the window cannot be cleared
            // mid-post. The result is 1 only when a window existed and the post succeeded.
            return static_cast<int32_t>(state.WithPayWindow([&](HWND window) -> intptr_t {
                bool posted = poster
                                  ? poster(window, WM_PAY_COMPLETED, 50, static_cast<LPARAM>(data))
                                  : DuiLib::PostMessageW(window, WM_PAY_COMPLETED, 50,
                                                         static_cast<LPARAM>(data));
                return posted ? 1 : 0;
            }));
        }
        // Statuses other than 20, 30 and 50 are echoed back unchanged.
        return status;
    } catch (...) {
        Trace("360LY status callback except.");
        // Any exception becomes 0 here, never an unwind into the SDK.
        return 0;
    }
}

}  // namespace lumat::purchase
