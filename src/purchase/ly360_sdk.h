#pragma once

// The C interface of the payment partner's SDK, the shared library "360LY.so" beside the
// executable. The client looks the three functions up by name at each call; an SDK (the
// partner's, the demo store's or a test double) exports them with C linkage.
//
// Texts crossing this interface are zero-terminated UTF-16, because that is the SDK's own
// wire form: the client converts its wide strings to UTF-16 before a call and back after.

#include <cstddef>
#include <cstdint>

// What the SDK asks the client at initialisation. The client's main window implements it.
// The two operations are the first two slots of the object's table of virtual functions,
// in this order, so the class has no virtual destructor (that would take a slot); the SDK
// never deletes the object it is given.
class I360LYCallback {
  public:
    // The partner account id handed out by the store; 0 when none.
    virtual int64_t GetQid() = 0;
    // The partner application id, zero-terminated UTF-16; it stays valid for the process.
    virtual const char16_t* GetAppId() = 0;

  protected:
    ~I360LYCallback() = default;
};

// Room for the error text of a failed order, in UTF-16 code units with the terminator.
inline constexpr size_t kLy360ErrorTextUnits = 128;
// Room for the result text handed to the payment page, in UTF-16 code units with the
// terminator. The SDK writes at most this much; the client reads up to the terminator.
inline constexpr size_t kLy360ResultTextUnits = 2048;

// The record LY360_Pay fills. The caller neither clears nor initialises it.
struct PaySdkResult {
    int32_t reserved0;  // not read by the client
    int32_t reserved1;  // not read by the client
    int32_t errorFlag;  // non-zero: the order failed and errorText says why
    char16_t errorText[kLy360ErrorTextUnits];
    char16_t resultText[kLy360ResultTextUnits];
};
static_assert(offsetof(PaySdkResult, errorFlag) == 8);
static_assert(offsetof(PaySdkResult, errorText) == 12);
static_assert(offsetof(PaySdkResult, resultText) == 268);

// Statuses the SDK reports through the status callback.
inline constexpr int32_t kLy360StatusPaying = 20;
inline constexpr int32_t kLy360StatusPending = 30;
inline constexpr int32_t kLy360StatusPaid = 50;

extern "C" {

// Called by the SDK, on any thread, as an order progresses. The first argument carries
// nothing the client uses; data is the SDK's value for the status (the order handle for
// the statuses above).
typedef int32_t (*Ly360StatusCallback)(int32_t unused, int32_t status, int32_t data);

// Returns non-zero in its low byte when the SDK accepted the account of the callback;
// the client unloads the library otherwise.
typedef int32_t (*LY360_InitFn)(I360LYCallback* callback);

// Places an order. The texts are zero-terminated UTF-16; userId is the user record's
// user_id as decimal text; payAmount is in the smallest currency unit (fen). The client
// passes 0 for both reserved arguments. Returns the order's handle and fills result.
typedef int32_t (*LY360_PayFn)(const char16_t* mchNo, const char16_t* goodsId,
                               const char16_t* goodsDes, const char16_t* goodsAttach,
                               const char16_t* userId, int32_t payAmount, int32_t reserved1,
                               int32_t reserved2, Ly360StatusCallback statusCallback,
                               PaySdkResult* result);

// Cancels an order that LY360_Pay placed; a handle the SDK does not know is ignored.
typedef void (*LY360_CancelPayFn)(int32_t payHandle);

}  // extern "C"

// The exported names, for dlsym.
inline constexpr char kLy360InitName[] = "LY360_Init";
inline constexpr char kLy360PayName[] = "LY360_Pay";
inline constexpr char kLy360CancelPayName[] = "LY360_CancelPay";
