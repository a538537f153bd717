// The payment partner's SDK against a loopback store API and a test double of the SDK:
// which replies load it, the account it is initialised with, orders and their
// cancellation, and the status reports that reach (or no longer reach) the payment dialog.

#include "purchase/pay_sdk.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "messages/client_messages.h"
#include "support/temp_env.h"
#include "tests/integration/net/script_server.h"
#include "tests/integration/net/test_tls.h"

namespace lumat::purchase {
namespace {

using test::HttpReply;
using test::Script;
using test::ScriptServer;

// The language files' key, and a pair encrypted with it (qid 9000000001234, appid
// "app-中文-id").
constexpr wchar_t kKeyText[] = L"uym9vaZvDlQZMipLKcazsQ==";
constexpr char kQid[] = "fh0+emmXzfD/52PfjCRtNA==";
constexpr char kAppId[] = "8eONprK5nZ9iygITXu11TA==";
// Fixed clock handed to the loader through settings.now, so the time and sign in the account
// request are the same on every run.
constexpr std::time_t kNow = 1700000000;

// Builds the store's reply body; each part can be overridden so a test can send a failing code, a
// qid that does not decrypt, or an empty appid.
std::string AccountReply(const std::string& qid = kQid, const std::string& appid = kAppId,
                         int code = 1) {
    return "{\"code\":" + std::to_string(code) + ",\"msg\":\"\",\"data\":{\"qid\":\"" + qid +
           "\",\"appid\":\"" + appid + "\"}}";
}

// The control functions of the SDK double, from the same loaded library the client opens.
class SdkDouble {
  public:
    // The loader opens the same LY360_DOUBLE_PATH, so dlopen here reaches the same loaded library,
    // and these functions see the state the client's SDK calls change.
    SdkDouble() {
        handle_ = dlopen(LY360_DOUBLE_PATH, RTLD_NOW);
        if (!handle_)
            throw std::runtime_error(dlerror());
        reset_ = reinterpret_cast<void (*)(int32_t)>(dlsym(handle_, "Ly360Double_Reset"));
        log_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "Ly360Double_Log"));
        report_ =
            reinterpret_cast<int32_t (*)(int32_t, int32_t)>(dlsym(handle_, "Ly360Double_Report"));
        gate_ = reinterpret_cast<void (*)(int32_t)>(dlsym(handle_, "Ly360Double_SetInitGate"));
        waiting_ = reinterpret_cast<int32_t (*)()>(dlsym(handle_, "Ly360Double_InitWaiting"));
    }
    ~SdkDouble() { dlclose(handle_); }
    void Reset(int32_t initResult) { reset_(initResult); }
    std::string Log() { return log_(); }
    int32_t Report(int32_t status, int32_t data) { return report_(status, data); }
    void SetInitGate(bool closed) { gate_(closed ? 1 : 0); }
    bool InitWaiting() { return waiting_() != 0; }

  private:
    void* handle_ = nullptr;
    void (*reset_)(int32_t) = nullptr;
    const char* (*log_)() = nullptr;
    int32_t (*report_)(int32_t, int32_t) = nullptr;
    void (*gate_)(int32_t) = nullptr;
    int32_t (*waiting_)() = nullptr;
};

// One message the poster was asked to send; compared field by field so tests can check the exact
// messages.
struct Posted {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Posted&) const = default;
};

class PaySdkTest : public ::testing::Test {
  protected:
    // Resets the global SDK state and the double before each test, so a loaded SDK or an earlier
    // log never carries over. New certificates go into this test's temporary folder. The poster
    // records messages under mutex_, because status reports arrive on other threads.
    void SetUp() override {
        PaySdkState::Instance().ResetForTesting();
        sdk_.Reset(1);
        tls_ = test::MakeTestCertificates(env_.root() / "tls");
        SetPayPoster([this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back({window, message, wParam, lParam});
            return true;
        });
    }
    // Opens the init gate first so no LY360_Init is left waiting. It then removes the poster and
    // status box, which capture this fixture, before the global state is reset.
    void TearDown() override {
        sdk_.SetInitGate(false);
        SetPayPoster({});
        SetPayStatusBox({});
        PaySdkState::Instance().ResetForTesting();
    }

    // Serves body (a complete reply body) to the account request and runs the loader.
    PaySdkLoad LoadWithReply(const std::string& body) {
        // Answers every request with body over TLS, using the certificate the test authority
        // signed, so the client's check against caFile succeeds.
        ScriptServer api([body](const std::string&) { return Script{test::Send(HttpReply(body))}; },
                         ScriptServer::Tls::Always, tls_.serverCert, tls_.serverKey);
        PaySdkSettings settings;
        settings.apiBase = L"https://127.0.0.1:" + std::to_wstring(api.port());
        settings.caFile = tls_.caCert;
        settings.libraryPath = LY360_DOUBLE_PATH;
        settings.keyText = kKeyText;
        settings.now = [] { return kNow; };
        // Generous for slow runs (sanitizers, valgrind); a reply comes at once here.
        settings.curlTotalSeconds = 60;
        settings.socketTimeoutMs = 2000;
        settings.desktopTimeoutMs = 2000;
        // LoadPaySdk runs to completion before the server's request list is copied, so requests_
        // holds everything the loader sent.
        PaySdkLoad result = LoadPaySdk(PaySdkAccountCallback(), settings);
        requests_ = api.requests();
        return result;
    }

    // Returns a copy taken under the lock, because the poster may push from another thread at the
    // same time.
    std::vector<Posted> posted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted_;
    }

    test::TempEnv env_;
    test::TlsFiles tls_;
    SdkDouble sdk_;
    std::vector<std::string> requests_;
    std::mutex mutex_;
    std::vector<Posted> posted_;
};

// With the fixed clock, the whole request line, including time and sign, is known in advance; any
// change to the query or its signing changes it.
TEST_F(PaySdkTest, TheAccountRequestIsSignedWithTheTime) {
    LoadWithReply(AccountReply());
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].substr(0, requests_[0].find("\r\n")),
              "GET /api_rok/lumat/lmbg_360?product_id=2&time=1700000000"
              "&sign=c35ce35b5024006df87fefffd7126814 HTTP/1.1");
}

TEST_F(PaySdkTest, RepliesThatAreNotTheStoresLeaveTheSdkUnloaded) {
    struct Case {
        const char* name;
        std::string body;
        PaySdkLoad result;
    } cases[] = {
        {"not JSON", "<html>502</html>", PaySdkLoad::NotJson},
        {"blank before the brace", " " + AccountReply(), PaySdkLoad::NotJson},
        {"line break before the brace", "\n" + AccountReply(), PaySdkLoad::NotJson},
        {"brace but no JSON", "{qid:", PaySdkLoad::NotJson},
        {"code 0", AccountReply(kQid, kAppId, 0), PaySdkLoad::Refused},
        {"qid that does not decrypt", AccountReply("AAAAAAAAAAAAAAAAAAAAAA==", kAppId),
         PaySdkLoad::NoAccount},
        {"appid missing", AccountReply(kQid, ""), PaySdkLoad::NoAccount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so no case's result depends on the one before. An empty log
        // afterwards shows LY360_Init was never reached.
        PaySdkState::Instance().ResetForTesting();
        sdk_.Reset(1);
        EXPECT_EQ(LoadWithReply(c.body), c.result);
        EXPECT_FALSE(PaySdkState::Instance().Loaded());
        // The SDK was never asked to start.
        EXPECT_EQ(sdk_.Log(), "");
    }
}

// The double logs init with the qid and appid it was given, so the log shows the decrypted account
// really went to LY360_Init.
TEST_F(PaySdkTest, TheDecryptedPairLoadsTheSdkAndInitialisesItWithTheAccount) {
    EXPECT_EQ(LoadWithReply(AccountReply()), PaySdkLoad::Loaded);

    PaySdkState& state = PaySdkState::Instance();
    EXPECT_TRUE(state.Loaded());
    EXPECT_EQ(state.Qid(), 9000000001234LL);
    EXPECT_EQ(state.AppIdText(), u"app-中文-id");
    EXPECT_EQ(sdk_.Log(), "init:9000000001234:app-中文-id\n");
    // A second run keeps the SDK and the account it has.
    EXPECT_EQ(LoadWithReply(AccountReply()), PaySdkLoad::AlreadyLoaded);
    // The log still holds a single init, so the second load did not start the SDK again.
    EXPECT_EQ(sdk_.Log(), "init:9000000001234:app-中文-id\n");
}

// Polls from this thread while the loader runs on another; any moment where Loaded is true but Qid
// or AppIdText is not yet set counts as a failure.
TEST_F(PaySdkTest, AReaderNeverSeesAnSdkWithoutItsAccount) {
    // The user-interface thread asks while the loader runs: whenever it sees the SDK, the
    // account the SDK was started with is there too.
    std::atomic<bool> loading{true};
    PaySdkLoad result = PaySdkLoad::NoReply;
    std::thread loader([&] {
        result = LoadWithReply(AccountReply());
        loading = false;
    });
    PaySdkState& state = PaySdkState::Instance();
    int seenLoaded = 0;
    for (;;) {
        // Read before asking: once the loader has ended, what it published is visible, so
        // the last turn always sees the SDK.
        const bool stillLoading = loading;
        if (state.Loaded()) {
            ++seenLoaded;
            // Checked without ASSERT: the loader thread must be joined whatever happens.
            if (state.Qid() != 9000000001234LL || state.AppIdText() != u"app-中文-id") {
                ADD_FAILURE() << "the SDK was visible before its account";
                break;
            }
        }
        if (!stillLoading)
            break;
    }
    // Joined before any expectation is checked, so the thread never outlives the locals it
    // captures.
    loader.join();
    EXPECT_EQ(result, PaySdkLoad::Loaded);
    // At least the final turn sees the SDK, so zero means the loader never published it.
    EXPECT_GT(seenLoaded, 0);
}

// Reset(0) makes the double's LY360_Init return 0. The loader then reports InitFailed and leaves
// the SDK unloaded, so the order answers empty and only the init call appears in the log.
TEST_F(PaySdkTest, AFalseInitUnloadsTheSdkAndOrdersCallNothing) {
    sdk_.Reset(0);
    EXPECT_EQ(LoadWithReply(AccountReply()), PaySdkLoad::InitFailed);

    EXPECT_FALSE(PaySdkState::Instance().Loaded());
    EXPECT_EQ(Pay360LY(R"({"mchNo":"m","goodsId":"g","payAmount":1})", 77), "");
    EXPECT_EQ(sdk_.Log(), "init:9000000001234:app-中文-id\n");
}

TEST_F(PaySdkTest, WhileInitRunsNoOrderCanReachTheSdk) {
    // A payment page opened while LY360_Init is still deciding must not place an order in
    // a library that may be closed a moment later: the SDK counts as loaded only after.
    sdk_.Reset(0);
    // The closed gate holds LY360_Init inside the double until it is opened below.
    sdk_.SetInitGate(true);
    PaySdkLoad result = PaySdkLoad::NoReply;
    std::thread loader([&] { result = LoadWithReply(AccountReply()); });
    bool waiting = false;
    // Polls up to 2000 times at 5 ms each, about ten seconds, for the loader to reach the gate;
    // waiting records whether it did.
    for (int i = 0; i < 2000 && !(waiting = sdk_.InitWaiting()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Checked while init is held, when the SDK must not yet count as loaded.
    bool loadedDuringInit = PaySdkState::Instance().Loaded();
    std::string order = Pay360LY(R"({"mchNo":"m","goodsId":"g","payAmount":1})", 1);
    // Opening the gate lets init return 0, so the loader ends with InitFailed and can be joined.
    sdk_.SetInitGate(false);
    loader.join();

    EXPECT_TRUE(waiting);
    EXPECT_FALSE(loadedDuringInit);
    EXPECT_EQ(order, "");
    EXPECT_EQ(result, PaySdkLoad::InitFailed);
    // Only init is logged, so the order placed during init never reached LY360_Pay.
    EXPECT_EQ(sdk_.Log(), "init:9000000001234:app-中文-id\n");
}

// The account reply is good but libraryPath names a file in the temporary folder where no library
// was written, so the NoLibrary result comes from the load step alone.
TEST_F(PaySdkTest, AMissingLibraryLeavesTheSdkUnloaded) {
    ScriptServer api(
        [](const std::string&) { return Script{test::Send(HttpReply(AccountReply()))}; },
        ScriptServer::Tls::Always, tls_.serverCert, tls_.serverKey);
    PaySdkSettings settings;
    settings.apiBase = L"https://127.0.0.1:" + std::to_wstring(api.port());
    settings.caFile = tls_.caCert;
    settings.libraryPath = env_.root() / "360LY.so";
    settings.keyText = kKeyText;
    EXPECT_EQ(LoadPaySdk(PaySdkAccountCallback(), settings), PaySdkLoad::NoLibrary);
    EXPECT_FALSE(PaySdkState::Instance().Loaded());
}

// The double numbers orders from 100, so the first order gets 100 and the second gets 101. Before
// placing the second order, the client cancels 100. Every order shows the wait cursor and then the
// arrow. A missing goodsDes or goodsAttach arrives as an empty string, the second argument becomes
// userId, and both reserved arguments arrive as 0.
TEST_F(PaySdkTest, AnOrderGoesToTheSdkAndASecondOneCancelsTheFirst) {
    ASSERT_EQ(LoadWithReply(AccountReply()), PaySdkLoad::Loaded);
    std::vector<std::string> cursor;
    PayUi ui;
    ui.waitCursor = [&](bool busy) { cursor.push_back(busy ? "wait" : "arrow"); };

    std::string first = Pay360LY(
        R"({"mchNo":"M1","goodsId":"vip-year","goodsDes":"年度会员 \"VIP\"","goodsAttach":"a=1&b=2",)"
        R"("payAmount":9900})",
        12345678901LL, ui);
    // CurrentPay holds the handle the double returned for the order that is open now.
    EXPECT_EQ(PaySdkState::Instance().CurrentPay(), 100);
    std::string second =
        Pay360LY(R"({"mchNo":"M2","goodsId":"vip-month","payAmount":1990})", 5, ui);

    EXPECT_EQ(first, "{\"order\":vip-year,\"note\":\"好\"}");
    EXPECT_EQ(second, "{\"order\":vip-month,\"note\":\"好\"}");
    EXPECT_EQ(sdk_.Log(),
              "init:9000000001234:app-中文-id\n"
              "pay:100:M1|vip-year|年度会员 \"VIP\"|a=1&b=2|12345678901|9900|0|0\n"
              "cancel:100\n"
              "pay:101:M2|vip-month|||5|1990|0|0\n");
    EXPECT_EQ(PaySdkState::Instance().CurrentPay(), 101);
    EXPECT_EQ(cursor, (std::vector<std::string>{"wait", "arrow", "wait", "arrow"}));
}

// The double refuses mchNo "refuse" with an error text; the client passes that text to showError
// and returns an empty answer.
TEST_F(PaySdkTest, ARefusedOrderShowsTheSdksTextAndAnswersEmpty) {
    ASSERT_EQ(LoadWithReply(AccountReply()), PaySdkLoad::Loaded);
    std::vector<std::wstring> errors;
    PayUi ui;
    ui.showError = [&](const std::wstring& text) { errors.push_back(text); };

    EXPECT_EQ(Pay360LY(R"({"mchNo":"refuse","goodsId":"g","payAmount":1})", 1, ui), "");
    EXPECT_EQ(errors, std::vector<std::wstring>{L"余额不足"});
}

// The inputs are empty, not JSON, cut off, or JSON that is not an object. None of them reaches
// LY360_Pay, and CurrentPay stays 0.
TEST_F(PaySdkTest, OrdersThatDoNotParseCallNothing) {
    ASSERT_EQ(LoadWithReply(AccountReply()), PaySdkLoad::Loaded);
    for (const char* order : {"", "not json", "{\"mchNo\":", "[1,2]", "\"text\"", "42"}) {
        SCOPED_TRACE(order);
        EXPECT_EQ(Pay360LY(order, 1), "");
    }
    EXPECT_EQ(sdk_.Log(), "init:9000000001234:app-中文-id\n");
    EXPECT_EQ(PaySdkState::Instance().CurrentPay(), 0);
}

// A paid report becomes a WM_PAY_COMPLETED post only while a pay window is registered; the
// callback returns 1 when it posted and 0 otherwise. ClearPayWindow clears only when it is given
// the registered window.
TEST_F(PaySdkTest, PaidReachesTheDialogOnlyWhileItIsRegistered) {
    ASSERT_EQ(LoadWithReply(AccountReply()), PaySdkLoad::Loaded);
    ASSERT_NE(Pay360LY(R"({"mchNo":"M","goodsId":"g","payAmount":1})", 1), "");
    PaySdkState& state = PaySdkState::Instance();
    // Made-up handle values that are only compared, never used as real windows.
    auto* dialog = reinterpret_cast<HWND>(static_cast<intptr_t>(0x51));
    auto* other = reinterpret_cast<HWND>(static_cast<intptr_t>(0x52));

    // Reported from the SDK's own thread, as the SDK does.
    auto report = [&](int32_t status, int32_t data) {
        int32_t result = 0;
        // Runs the report on a new thread and joins it, so the callback is reached from a thread
        // other than the test's own.
        std::thread([&] { result = sdk_.Report(status, data); }).join();
        return result;
    };
    EXPECT_EQ(report(kLy360StatusPaid, 7), 0);  // no dialog yet
    state.SetPayWindow(dialog);
    EXPECT_EQ(report(kLy360StatusPaid, 8), 1);
    state.ClearPayWindow(other);  // another window's clearing leaves the registration
    EXPECT_EQ(report(kLy360StatusPaid, 9), 1);
    state.ClearPayWindow(dialog);
    EXPECT_EQ(report(kLy360StatusPaid, 10), 0);
    // Statuses without a meaning for the client come back as they are.
    EXPECT_EQ(report(99, 0), 99);

    // Only the reports with data 8 and 9 were posted, each with wParam 50 and its data as lParam.
    EXPECT_EQ(posted(), (std::vector<Posted>{{dialog, WM_PAY_COMPLETED, 50, 8},
                                             {dialog, WM_PAY_COMPLETED, 50, 9}}));
}

// Paying and pending reports call the status box directly on the reporting thread, with the
// registered dialog as owner. Each report returns the box's answer, and nothing is posted.
TEST_F(PaySdkTest, PayingAndPendingAskTheDialogsBoxOnTheSdksThread) {
    ASSERT_EQ(LoadWithReply(AccountReply()), PaySdkLoad::Loaded);
    ASSERT_NE(Pay360LY(R"({"mchNo":"M","goodsId":"g","payAmount":1})", 1), "");
    auto* dialog = reinterpret_cast<HWND>(static_cast<intptr_t>(0x61));
    PaySdkState::Instance().SetPayWindow(dialog);
    struct Asked {
        HWND owner;
        std::thread::id thread;
    };
    std::vector<Asked> asked;
    SetPayStatusBox([&](HWND owner) {
        asked.push_back({owner, std::this_thread::get_id()});
        // The box's answer, which each report is checked below to return.
        return 6;
    });

    std::thread::id sdkThread;
    int32_t paying = 0, pending = 0;
    std::thread([&] {
        sdkThread = std::this_thread::get_id();
        paying = sdk_.Report(kLy360StatusPaying, 0);
        pending = sdk_.Report(kLy360StatusPending, 0);
    }).join();

    EXPECT_EQ(paying, 6);
    EXPECT_EQ(pending, 6);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].owner, dialog);
    EXPECT_EQ(asked[0].thread, sdkThread);
    // Neither of these statuses posts a message to the dialog.
    EXPECT_TRUE(posted().empty());
}

}  // namespace
}  // namespace lumat::purchase
