// A test double of the payment partner's SDK. It keeps a log of what the client asked of
// it and lets the test decide its answers and report statuses, through a few control
// functions the test looks up in the same loaded library.

#include <condition_variable>
#include <mutex>
#include <string>

#include "purchase/ly360_sdk.h"

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Double {
    std::mutex mutex;
    int32_t initResult = 1;
    std::string log;
    std::string logCopy;
    int32_t nextHandle = 100;
    Ly360StatusCallback callback = nullptr;
    // While closed, LY360_Init waits (and says so) until the test opens it.
    bool gateClosed = false;
    bool initWaiting = false;
    std::condition_variable gate;
};

// An object, not a heap pointer: the tests unload the library after each test, and what
// it allocated must go with it.
Double& State() {
    static Double state;
    return state;
}

void Append(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf8(const char16_t* text) {
    std::string out;
    if (!text)
        return "(null)";
    for (; *text; ++text) {
        uint32_t c = *text;
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        Append(out, c);
    }
    return out;
}

void Write(char16_t* out, size_t units, const std::u16string& text) {
    size_t n = text.size() < units - 1 ? text.size() : units - 1;
    text.copy(out, n);
    out[n] = u'\0';
}

}  // namespace

DOUBLE_EXPORT int32_t LY360_Init(I360LYCallback* callback) {
    Double& d = State();
    std::unique_lock<std::mutex> lock(d.mutex);
    d.initWaiting = true;
    d.gate.wait(lock, [&] { return !d.gateClosed; });
    d.initWaiting = false;
    d.log += "init:" + std::to_string(callback->GetQid()) + ":" + Utf8(callback->GetAppId()) + "\n";
    return d.initResult;
}

// An order whose mchNo is "refuse" fails with an error text; any other succeeds with a
// result text that repeats the arguments.
DOUBLE_EXPORT int32_t LY360_Pay(const char16_t* mchNo, const char16_t* goodsId,
                                const char16_t* goodsDes, const char16_t* goodsAttach,
                                const char16_t* userId, int32_t payAmount, int32_t reserved1,
                                int32_t reserved2, Ly360StatusCallback statusCallback,
                                PaySdkResult* result) {
    Double& d = State();
    std::lock_guard<std::mutex> lock(d.mutex);
    std::string args = Utf8(mchNo) + "|" + Utf8(goodsId) + "|" + Utf8(goodsDes) + "|" +
                       Utf8(goodsAttach) + "|" + Utf8(userId) + "|" + std::to_string(payAmount) +
                       "|" + std::to_string(reserved1) + "|" + std::to_string(reserved2);
    int32_t handle = d.nextHandle++;
    d.log += "pay:" + std::to_string(handle) + ":" + args + "\n";
    d.callback = statusCallback;
    if (std::u16string(mchNo) == u"refuse") {
        result->errorFlag = 1;
        Write(result->errorText, kLy360ErrorTextUnits, u"余额不足");
    } else {
        result->errorFlag = 0;
        Write(result->resultText, kLy360ResultTextUnits,
              u"{\"order\":" + std::u16string(goodsId) + u",\"note\":\"好\"}");
    }
    return handle;
}

DOUBLE_EXPORT void LY360_CancelPay(int32_t payHandle) {
    Double& d = State();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.log += "cancel:" + std::to_string(payHandle) + "\n";
}

// ---- Control, for the tests --------------------------------------------------------

DOUBLE_EXPORT void Ly360Double_Reset(int32_t initResult) {
    Double& d = State();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.initResult = initResult;
    d.log.clear();
    d.nextHandle = 100;
    d.callback = nullptr;
}

// The log so far, one line per call; valid until the next call of this function.
DOUBLE_EXPORT const char* Ly360Double_Log() {
    Double& d = State();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.logCopy = d.log;
    return d.logCopy.c_str();
}

// Reports a status through the callback of the last order, on the calling thread, as the
// SDK does from its own threads; -1 when no order gave a callback.
DOUBLE_EXPORT int32_t Ly360Double_Report(int32_t status, int32_t data) {
    Ly360StatusCallback callback;
    {
        Double& d = State();
        std::lock_guard<std::mutex> lock(d.mutex);
        callback = d.callback;
    }
    return callback ? callback(0, status, data) : -1;
}

// Closes or opens the gate LY360_Init waits at.
DOUBLE_EXPORT void Ly360Double_SetInitGate(int32_t closed) {
    Double& d = State();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.gateClosed = closed != 0;
    }
    d.gate.notify_all();
}

// Whether LY360_Init is waiting at the gate now.
DOUBLE_EXPORT int32_t Ly360Double_InitWaiting() {
    Double& d = State();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.initWaiting ? 1 : 0;
}
