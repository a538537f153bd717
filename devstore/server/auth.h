#pragma once

// Logins: the SMS codes the store sends (printed on its console), the tokens it hands out,
// and how a request's token is matched to an account.
//
// An SMS login receives a signed token (HS256, carrying the account and its session). A
// WeChat or QQ login is identified by its openid, which the client then sends as its
// token. Ending an account's sessions makes both kinds answer "logged out" until the
// account logs in again.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "devstore/server/store_state.h"

namespace httplib {
struct Request;
}

namespace lumat::devstore {

// How far a client's clock may be from the store's for a signed request.
inline constexpr int64_t kSignatureWindowSeconds = 300;
// The key the client appends when it signs an SMS request.
inline constexpr char kSmsSignKey[] = "N4K8T2QZ";
inline constexpr int64_t kSmsCodeSeconds = 600;
inline constexpr int kSmsAttempts = 5;
inline constexpr int64_t kTokenSeconds = 30LL * 24 * 3600;

class SmsBook {
  public:
    explicit SmsBook(std::string fixedCode) : fixedCode_(std::move(fixedCode)) {}
    // Makes a new code for phone (replacing an older one) and returns it.
    std::string Issue(const std::string& phone, int64_t now);
    // True when code is the phone's current code and still valid; a match uses it up, and
    // too many wrong tries throw the code away.
    bool Consume(const std::string& phone, const std::string& code, int64_t now);
    std::optional<std::string> Last(const std::string& phone) const;

  private:
    struct Entry {
        std::string code;
        int64_t issued = 0;
        int wrongTries = 0;
        bool used = false;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> codes_;
    std::string fixedCode_;
};

enum class TokenStatus { Missing, Invalid, LoggedOut, Ok };

struct TokenCheck {
    TokenStatus status = TokenStatus::Missing;
    int userRecordId = 0;
};

std::string IssueToken(const StoreData& data, const User& user, int64_t now);
TokenCheck CheckToken(const StoreData& data, const std::string& token, int64_t now);

// The token of an API request: the "X-token" header, or for the client's token post the
// body "X-token:<token>".
std::string RequestToken(const httplib::Request& req);

// The stable openid of a WeChat or QQ account with that nickname.
std::string OpenidFor(const std::string& kind, const std::string& nickname);

// The signature of an SMS request: MD5 of time, phone and the SMS key.
std::string SmsSignature(const std::string& time, const std::string& phone);
// The signature of the partner account request: MD5 of the pay key and MD5 of the time.
std::string PartnerSignature(const std::string& time);
// The partner account request's key.
inline constexpr char kPartnerPayKey[] = "kP4mR7tW2x&";

// Whether a signed time (seconds since 1970, or their low 32 bits as a signed number) is
// within the window of now.
bool WithinSignatureWindow(long long signedTime, int64_t now, bool low32);

bool IsPhoneNumber(const std::string& text);

}  // namespace lumat::devstore
