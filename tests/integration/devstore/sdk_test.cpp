// The demo payment SDK 360LY.so, loaded as the client loads it, paying through the store.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <vector>

#include "devstore_harness.h"
#include "platform/codepage.h"
#include "purchase/ly360_sdk.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

// Callback object handed to the SDK's init, which reads the account id and app id through these
// overrides; GetAppId returns a pointer into appid_, so it stays valid only while this Account
// lives and appid_ is left unchanged.
class Account : public I360LYCallback {
  public:
    Account(int64_t qid, std::u16string appid) : qid_(qid), appid_(std::move(appid)) {}
    int64_t GetQid() override { return qid_; }
    const char16_t* GetAppId() override { return appid_.c_str(); }

  private:
    int64_t qid_;
    std::u16string appid_;
};

// Statuses the SDK reported, in order, as (status, data).
struct Reports {
    // Guards seen, because OnStatus appends to it while the test thread reads it in WaitForStatus
    // and in the ordering check.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, int32_t>> seen;
};
// A plain function pointer such as OnStatus can reach no object of its own, so the reports live in
// this one global. It is never cleared, and the ordering check relies on no report arriving before
// the first successful pay call.
Reports gReports;

// Appends the report under the lock, then wakes waiters after the lock is released, so a woken
// waiter does not block at once on the mutex. The status is returned as it came in.
int32_t OnStatus(int32_t, int32_t status, int32_t data) {
    {
        std::lock_guard<std::mutex> lock(gReports.mutex);
        gReports.seen.emplace_back(status, data);
    }
    gReports.changed.notify_all();
    return status;
}

// Returns true once some report equals (status, handle), false after ms milliseconds without one.
// The predicate scans the whole history, so a report that came before the call also counts:
// WaitForStatus(kLy360StatusPaid, 3, 15000) returns at once if (Paid, 3) is already in seen.
bool WaitForStatus(int32_t status, int32_t handle, int ms) {
    std::unique_lock<std::mutex> lock(gReports.mutex);
    return gReports.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        for (const auto& r : gReports.seen)
            if (r.first == status && r.second == handle)
                return true;
        return false;
    });
}

// Converts UTF-8 to UTF-16 by way of the platform's wide strings; U8 below does the reverse for
// text the SDK returns.
std::u16string U16(const std::string& utf8) {
    return platform::WideToUtf16(platform::Utf8ToWide(utf8));
}
std::string U8(const char16_t* text) {
    return platform::WideToUtf8(platform::Utf16ToWide(text));
}

TEST(DevstoreSdk, DemoSdkCompletesAnOrderOnTheStoreAndReportsPayingThenPaid) {
    TempEnv env;
    DevStore store(env.root() / "state");
    setenv("LUMAT_SERVERS", store.serversIni().c_str(), 1);
    std::string token = SmsLogin(store, "13300133000");
    HttpCall info;
    info.url = store.Url("Api") + "/api/user/userinfo.html";
    info.caFile = store.caFile().string();
    info.headers = {"X-token:" + token};
    info.body = "X-token:" + token;
    Json::Value user = JsonOf(Http(info).body)["data"];
    ASSERT_TRUE(user.isObject());

    // The account pair, fetched and decrypted as the client does.
    long long now = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
    // The sign is the MD5 hex of a fixed prefix joined to the MD5 hex of the decimal time. The
    // query must carry the same text of now, which was cut to a signed 32-bit value, so both use
    // one string even when that value is negative.
    std::string sign = Md5HexOf("kP4mR7tW2x&" + Md5HexOf(std::to_string(now)));
    Json::Value pair = JsonOf(Get(store.Url("Api") + "/api_rok/lumat/lmbg_360?product_id=2&time=" +
                                      std::to_string(now) + "&sign=" + sign,
                                  store.caFile().string())
                                  .body)["data"];
    // Both fields are decrypted with this fixed key; the false argument selects decryption, as
    // Protect in the statistics tests passes true to encrypt.
    std::string key = *FromBase64("uym9vaZvDlQZMipLKcazsQ==");
    std::string qid = AesEcb(key, *FromBase64(pair["qid"].asString()), false).value();
    std::string appid = AesEcb(key, *FromBase64(pair["appid"].asString()), false).value();

    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with a dlerror
    // text. RTLD_LOCAL keeps the SDK's symbols from resolving later loads.
    void* sdk = dlopen(BuildPath("360LY.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(sdk) << dlerror();
    auto init = reinterpret_cast<LY360_InitFn>(dlsym(sdk, kLy360InitName));
    auto pay = reinterpret_cast<LY360_PayFn>(dlsym(sdk, kLy360PayName));
    auto cancel = reinterpret_cast<LY360_CancelPayFn>(dlsym(sdk, kLy360CancelPayName));
    ASSERT_TRUE(init && pay && cancel);
    // This is the mangled name of an internal platform function; finding it would mean the SDK
    // exports more than its entry points.
    EXPECT_FALSE(dlsym(
        sdk, "_ZN5lumat8platform10Utf8ToWideB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE"))
        << "the SDK exports only its three functions";

    // The app id gets one extra character, so the pair no longer matches what the store handed
    // out. Only init's low byte is compared, and 0 means refused.
    Account wrong(std::stoll(qid), U16(appid + "x"));
    EXPECT_EQ(init(&wrong) & 0xFF, 0) << "an account the store did not hand out";
    Account right(std::stoll(qid), U16(appid));
    ASSERT_NE(init(&right) & 0xFF, 0);

    // Creates an order for the plan. The empty body is what Call in the web tests sets when post
    // is true.
    auto order = [&](const char* plan) {
        HttpCall call;
        call.url = store.Url("Store") +
                   "/pay/api/order?user_id=" + std::to_string(user["id"].asInt()) +
                   "&plan=" + plan + "&channel=ly360";
        call.body = "";
        return JsonOf(Http(call).body)["data"]["order_no"].asString();
    };
    auto status = [&](const std::string& orderNo) {
        return JsonOf(Get(store.Url("Store") + "/pay/api/order?order_no=" + orderNo)
                          .body)["data"]["status"]
            .asString();
    };
    // The SDK's user id comes from the user_id field, while attach carries the numeric id field.
    // These are two different members of the same record.
    std::u16string userId = U16(std::to_string(user["user_id"].asUInt()));
    std::u16string goods = U16("vip_year");
    std::u16string description = U16("Lumat模板年度VIP");
    std::u16string attach = U16(std::to_string(user["id"].asInt()));

    // An order whose amount is not the plan's is refused with the SDK's own text.
    std::u16string first = U16(order("vip_year"));
    // Sending 100 where the plan's amount is 9900 returns handle 0 and fills errorFlag and
    // errorText. The same order number is then paid correctly, so a refused attempt must leave the
    // order open.
    PaySdkResult refused{};
    EXPECT_EQ(pay(first.c_str(), goods.c_str(), description.c_str(), attach.c_str(), userId.c_str(),
                  100, 0, 0, OnStatus, &refused),
              0);
    EXPECT_NE(refused.errorFlag, 0);
    EXPECT_NE(U8(refused.errorText), "");

    PaySdkResult result{};
    int32_t handle = pay(first.c_str(), goods.c_str(), description.c_str(), attach.c_str(),
                         userId.c_str(), 9900, 0, 0, OnStatus, &result);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(result.errorFlag, 0);
    // On success resultText is JSON echoing the order number as mchNo, together with a non-empty
    // payId.
    Json::Value text = JsonOf(U8(result.resultText));
    EXPECT_EQ(text["mchNo"].asString(), U8(first.c_str()));
    EXPECT_FALSE(text["payId"].asString().empty());
    ASSERT_TRUE(WaitForStatus(kLy360StatusPaid, handle, 15000));
    {
        std::lock_guard<std::mutex> lock(gReports.mutex);
        // At least two reports exist, paying and paid. Index 0 must be paying for this handle, so
        // the refused call above must have reported nothing.
        ASSERT_GE(gReports.seen.size(), 2u);
        EXPECT_EQ(gReports.seen[0], std::make_pair(kLy360StatusPaying, handle))
            << "paying comes first";
    }
    EXPECT_EQ(status(U8(first.c_str())), "paid");
    // The same userinfo call as before the payment now shows the VIP level and an end time.
    Json::Value after = JsonOf(Http(info).body)["data"];
    EXPECT_EQ(after["level"].asString(), "VIP会员");
    EXPECT_FALSE(after["stop_time"].asString().empty());

    // A cancelled order never completes.
    std::u16string second = U16(order("vip_month"));
    std::u16string month = U16("vip_month");
    // A second order at the month plan's 2900 must get a handle of its own, distinct from the
    // first.
    PaySdkResult secondResult{};
    int32_t secondHandle = pay(second.c_str(), month.c_str(), description.c_str(), attach.c_str(),
                               userId.c_str(), 2900, 0, 0, OnStatus, &secondResult);
    ASSERT_GT(secondHandle, 0);
    EXPECT_NE(secondHandle, handle);
    // After cancel, no paid report for this handle may come within 2.5 seconds, and the store
    // marks the order cancelled.
    cancel(secondHandle);
    EXPECT_FALSE(WaitForStatus(kLy360StatusPaid, secondHandle, 2500));
    EXPECT_EQ(status(U8(second.c_str())), "cancelled");
    // The test checks only that this call returns without error.
    cancel(12345);  // an unknown handle is ignored
}

}  // namespace
}  // namespace lumat::test
