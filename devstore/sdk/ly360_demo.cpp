// The demo payment SDK "360LY.so": the partner SDK's three functions, completing orders
// through the local store's API. It finds the store the way the client does (servers.ini
// beside the executable, or the file named by LUMAT_SERVERS) and trusts the store's
// certificate authority named there.
//
// An order goes: LY360_Pay registers it with the store and returns at once; a worker then
// reports status 20 (paying), completes the order on the store and reports status 50
// (paid). LY360_CancelPay stops a worker that has not completed yet and cancels the order.

#include <curl/curl.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "purchase/ly360_sdk.h"

#define LY360_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using lumat::platform::Utf16ToWide;
using lumat::platform::Utf8ToWide;
using lumat::platform::WideToUtf16;
using lumat::platform::WideToUtf8;

constexpr long kTimeoutSeconds = 20;
// How long the demo "customer" takes to pay after the order is placed.
constexpr auto kPayingDelay = std::chrono::milliseconds(800);

struct Order {
    std::string payId;
    Ly360StatusCallback callback = nullptr;
    bool cancelled = false;
    bool finished = false;
};

// Process-wide SDK state. It is never destroyed: order workers may still run while the
// process exits, and must not meet a destroyed mutex.
struct Sdk {
    std::mutex mutex;
    bool initialised = false;
    int64_t qid = 0;
    std::string appid;
    std::string apiBase;
    std::string caFile;
    std::map<int32_t, Order> orders;
    int32_t nextHandle = 1;
};

Sdk& State() {
    static Sdk* sdk = new Sdk;
    return *sdk;
}

std::string ToUtf8(const char16_t* text) {
    if (!text)
        return {};
    return WideToUtf8(Utf16ToWide(std::u16string_view(text)));
}

void CopyUtf16(const std::string& utf8, char16_t* out, size_t units) {
    std::u16string text = WideToUtf16(Utf8ToWide(utf8));
    size_t n = std::min(text.size(), units - 1);
    std::copy_n(text.data(), n, out);
    out[n] = u'\0';
}

// The store API's base URL and CA file from servers.ini.
void FindStore(Sdk& sdk) {
    const char* named = std::getenv("LUMAT_SERVERS");
    std::filesystem::path file = named && *named ? std::filesystem::path(named)
                                                 : lumat::platform::ExecutableDir() / "servers.ini";
    std::string api =
        WideToUtf8(lumat::platform::ProfileGetString(file, L"Servers", L"Api", L"", 1024));
    if (!api.empty() && api.find("://") == std::string::npos)
        api = "https://" + api;
    while (!api.empty() && api.back() == '/') api.pop_back();
    sdk.apiBase = api;
    sdk.caFile = WideToUtf8(lumat::platform::ProfileGetString(file, L"Tls", L"CaFile", L"", 4096));
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// POSTs a JSON body to the store API; the reply envelope, or a null value on failure.
Json::Value Post(const std::string& apiBase, const std::string& caFile, const std::string& path,
                 const Json::Value& body) {
    if (apiBase.empty())
        return Json::Value();
    CURL* curl = curl_easy_init();
    if (!curl)
        return Json::Value();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string text = Json::writeString(writer, body);
    std::string url = apiBase + path;
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        return Json::Value();
    Json::CharReaderBuilder reader;
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
    if (!parser->parse(reply.data(), reply.data() + reply.size(), &root, &errors) ||
        !root.isObject())
        return Json::Value();
    return root;
}

Json::Value Account(const Sdk& sdk) {
    Json::Value body(Json::objectValue);
    body["qid"] = std::to_string(sdk.qid);
    body["appid"] = sdk.appid;
    return body;
}

bool Succeeded(const Json::Value& reply) {
    return reply.isObject() && reply["code"].asInt() == 1;
}

// What a call to the store needs, copied under the lock so calls run without it.
struct Store {
    std::string apiBase;
    std::string caFile;
    Json::Value account;

    Json::Value Post(const std::string& path, Json::Value body) const {
        for (const auto& name : account.getMemberNames()) body[name] = account[name];
        return ::Post(apiBase, caFile, path, body);
    }
};

Store StoreLocked(const Sdk& sdk) {
    return {sdk.apiBase, sdk.caFile, Account(sdk)};
}

void Fail(PaySdkResult* result, const std::string& why) {
    if (!result)
        return;
    result->errorFlag = 1;
    CopyUtf16(why, result->errorText, kLy360ErrorTextUnits);
    result->resultText[0] = u'\0';
}

// Runs one order to its end on its own thread: "paying", then completion on the store.
void RunOrder(int32_t handle) {
    Sdk& sdk = State();
    auto step = [&](auto&& action) -> bool {
        std::lock_guard<std::mutex> lock(sdk.mutex);
        auto it = sdk.orders.find(handle);
        if (it == sdk.orders.end() || it->second.cancelled)
            return false;
        action(it->second);
        return true;
    };
    Ly360StatusCallback callback = nullptr;
    std::string payId;
    Store store;
    if (!step([&](Order& o) {
            callback = o.callback;
            payId = o.payId;
            store = StoreLocked(sdk);
        }))
        return;
    // The callback may block (the client shows a message for status 20), so it is called
    // without the lock held.
    if (callback)
        callback(0, kLy360StatusPaying, handle);
    std::this_thread::sleep_for(kPayingDelay);
    if (!step([](Order&) {}))
        return;
    Json::Value body(Json::objectValue);
    body["pay_id"] = payId;
    bool paid = Succeeded(store.Post("/api_rok/lumat/ly360/complete", body));
    if (!step([&](Order& o) { o.finished = true; }))
        return;
    if (paid && callback)
        callback(0, kLy360StatusPaid, handle);
}

}  // namespace

LY360_EXPORT int32_t LY360_Init(I360LYCallback* callback) {
    if (!callback)
        return 0;
    Sdk& sdk = State();
    int64_t qid = callback->GetQid();
    std::string appid = ToUtf8(callback->GetAppId());
    if (qid == 0 || appid.empty())
        return 0;
    Store store;
    {
        std::lock_guard<std::mutex> lock(sdk.mutex);
        FindStore(sdk);
        sdk.qid = qid;
        sdk.appid = appid;
        store = StoreLocked(sdk);
    }
    // The store confirms that the account pair is one it handed out.
    bool accepted =
        Succeeded(store.Post("/api_rok/lumat/ly360/init", Json::Value(Json::objectValue)));
    std::lock_guard<std::mutex> lock(sdk.mutex);
    sdk.initialised = accepted;
    return accepted ? 1 : 0;
}

LY360_EXPORT int32_t LY360_Pay(const char16_t* mchNo, const char16_t* goodsId,
                               const char16_t* goodsDes, const char16_t* goodsAttach,
                               const char16_t* userId, int32_t payAmount, int32_t, int32_t,
                               Ly360StatusCallback statusCallback, PaySdkResult* result) {
    Sdk& sdk = State();
    Store store;
    {
        std::lock_guard<std::mutex> lock(sdk.mutex);
        if (!sdk.initialised) {
            Fail(result, "360支付尚未初始化");
            return 0;
        }
        store = StoreLocked(sdk);
    }
    Json::Value body(Json::objectValue);
    if (!mchNo || !goodsId || !userId || payAmount <= 0) {
        Fail(result, "订单参数不完整");
        return 0;
    }
    body["mchNo"] = ToUtf8(mchNo);
    body["goodsId"] = ToUtf8(goodsId);
    body["goodsDes"] = ToUtf8(goodsDes);
    body["goodsAttach"] = ToUtf8(goodsAttach);
    body["userId"] = ToUtf8(userId);
    body["payAmount"] = payAmount;
    Json::Value reply = store.Post("/api_rok/lumat/ly360/order", body);
    if (!Succeeded(reply)) {
        Fail(result, reply.isObject() ? reply["msg"].asString() : "无法连接360支付服务");
        return 0;
    }
    std::string payId = reply["data"]["pay_id"].asString();
    int32_t handle;
    {
        std::lock_guard<std::mutex> lock(sdk.mutex);
        handle = sdk.nextHandle++;
        Order& order = sdk.orders[handle];
        order.payId = payId;
        order.callback = statusCallback;
    }
    if (result) {
        Json::Value text(Json::objectValue);
        text["payId"] = payId;
        text["mchNo"] = body["mchNo"];
        text["amount"] = payAmount;
        text["status"] = "created";
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        writer["emitUTF8"] = true;
        result->errorFlag = 0;
        result->errorText[0] = u'\0';
        CopyUtf16(Json::writeString(writer, text), result->resultText, kLy360ResultTextUnits);
    }
    std::thread(RunOrder, handle).detach();
    return handle;
}

LY360_EXPORT void LY360_CancelPay(int32_t payHandle) {
    Sdk& sdk = State();
    Store store;
    Json::Value body(Json::objectValue);
    {
        std::lock_guard<std::mutex> lock(sdk.mutex);
        auto it = sdk.orders.find(payHandle);
        if (it == sdk.orders.end() || it->second.cancelled || it->second.finished)
            return;
        it->second.cancelled = true;
        body["pay_id"] = it->second.payId;
        store = StoreLocked(sdk);
    }
    store.Post("/api_rok/lumat/ly360/cancel", body);
}
