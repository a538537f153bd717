/*
 * Issues and checks the store's logins. SmsBook keeps one code per phone, guarded by a mutex.
 * IssueToken signs a header and payload with the store's token secret. CheckToken accepts either
 * such a token or a bare openid and reports whether the account's session still matches. The
 * remaining helpers read a request's token, derive openids and request signatures, and check a
 * signed time against the clock.
 */
#include "devstore/server/auth.h"

#include <httplib.h>

#include "devstore/server/crypto.h"
#include "devstore/server/http_util.h"

namespace lumat::devstore {

namespace {

constexpr char kTokenHeader[] = "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";
constexpr char kTokenPrefix[] = "X-token:";

}  // namespace

std::string SmsBook::Issue(const std::string& phone, int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry entry;
    if (fixedCode_.empty()) {
        char digits[8];
        // Without a fixed code, a random number is zero-padded to six digits, so 42 becomes
        // "000042"; the buffer holds the six digits and the terminator.
        std::snprintf(digits, sizeof digits, "%06lld", RandomBetween(0, 999999));
        entry.code = digits;
    } else {
        entry.code = fixedCode_;
    }
    entry.issued = now;
    // Replacing the entry also resets its wrong tries and its used flag.
    codes_[phone] = entry;
    return entry.code;
}

bool SmsBook::Consume(const std::string& phone, const std::string& code, int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = codes_.find(phone);
    if (it == codes_.end())
        return false;
    Entry& entry = it->second;
    // A code exactly 600 seconds old still passes. After five wrong tries even the right code is
    // refused until a new one is issued.
    if (entry.used || now - entry.issued > kSmsCodeSeconds || entry.wrongTries >= kSmsAttempts)
        return false;
    if (!SameBytes(entry.code, code)) {
        ++entry.wrongTries;
        return false;
    }
    entry.used = true;
    return true;
}

std::optional<std::string> SmsBook::Last(const std::string& phone) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = codes_.find(phone);
    if (it == codes_.end())
        return std::nullopt;
    return it->second.code;
}

std::string IssueToken(const StoreData& data, const User& user, int64_t now) {
    Json::Value payload(Json::objectValue);
    payload["uid"] = user.id;
    payload["sid"] = user.session;
    payload["iat"] = Json::Int64(now);
    payload["exp"] = Json::Int64(now + kTokenSeconds);
    std::string signingInput =
        Base64UrlEncode(kTokenHeader) + "." + Base64UrlEncode(JsonText(payload));
    return signingInput + "." + Base64UrlEncode(HmacSha256(data.tokenSecret, signingInput));
}

TokenCheck CheckToken(const StoreData& data, const std::string& token, int64_t now) {
    TokenCheck check;
    if (token.empty())
        return check;
    check.status = TokenStatus::Invalid;
    size_t firstDot = token.find('.');
    size_t lastDot = token.rfind('.');
    if (firstDot == std::string::npos || firstDot == lastDot) {
        // Not a signed token: a WeChat or QQ openid.
        const User* user = data.FindByOpenid(token);
        if (!user)
            return check;
        check.userRecordId = user->id;
        check.status =
            user->openidSession == user->session ? TokenStatus::Ok : TokenStatus::LoggedOut;
        return check;
    }
    // For "h.p.s" the signature covers "h.p". It is checked before the payload is decoded, so a
    // payload whose signature does not match is never parsed.
    std::string signingInput = token.substr(0, lastDot);
    auto signature = Base64UrlDecode(token.substr(lastDot + 1));
    if (!signature || !SameBytes(*signature, HmacSha256(data.tokenSecret, signingInput)))
        return check;
    auto payloadText = Base64UrlDecode(token.substr(firstDot + 1, lastDot - firstDot - 1));
    auto payload = payloadText ? ParseJson(*payloadText) : std::nullopt;
    if (!payload || !payload->isObject() || !(*payload)["uid"].isInt() ||
        !(*payload)["sid"].isInt() || !(*payload)["exp"].isIntegral())
        return check;
    const User* user = data.FindUser((*payload)["uid"].asInt());
    if (!user)
        return check;
    check.userRecordId = user->id;
    // A changed session or a past expiry gives LoggedOut rather than Invalid, and userRecordId is
    // still filled in.
    bool current = (*payload)["sid"].asInt() == user->session;
    bool fresh = (*payload)["exp"].asInt64() > now;
    check.status = current && fresh ? TokenStatus::Ok : TokenStatus::LoggedOut;
    return check;
}

std::string RequestToken(const httplib::Request& req) {
    std::string token = req.get_header_value("X-token");
    if (!token.empty())
        return token;
    if (req.body.rfind(kTokenPrefix, 0) == 0)
        return req.body.substr(sizeof(kTokenPrefix) - 1);
    return {};
}

std::string OpenidFor(const std::string& kind, const std::string& nickname) {
    // Any kind other than "qq" gets "wx_". The prefix is followed by the first 28 hex characters
    // of the hash, so the same kind and nickname always give the same 31-character id.
    return (kind == "qq" ? "qq_" : "wx_") + Sha256Hex(kind + "\n" + nickname).substr(0, 28);
}

std::string SmsSignature(const std::string& time, const std::string& phone) {
    return Md5Hex(time + phone + kSmsSignKey);
}

std::string PartnerSignature(const std::string& time) {
    return Md5Hex(std::string(kPartnerPayKey) + Md5Hex(time));
}

bool WithinSignatureWindow(long long signedTime, int64_t now, bool low32) {
    long long difference;
    if (low32) {
        // The partner request carries the low 32 bits of the time as a signed number;
        // compare in that ring so the check also holds after the 32-bit wrap.
        difference =
            static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(signedTime));
    } else {
        difference = now - signedTime;
    }
    // Both bounds are inclusive, so a clock exactly 300 seconds off in either direction still
    // passes.
    return difference <= kSignatureWindowSeconds && difference >= -kSignatureWindowSeconds;
}

bool IsPhoneNumber(const std::string& text) {
    // Requires exactly eleven ASCII digits, the first of which is 1.
    if (text.size() != 11 || text[0] != '1')
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace lumat::devstore
