#pragma once

// The pure pieces of fetching the payment partner's account: the signed request's time
// text and signature, and the decryption of the account pair the store sends back.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace lumat::purchase {

// The key the account request is signed with.
inline constexpr char kPayKey[] = "kP4mR7tW2x&";

// The low 32 bits of the seconds since 1970 as a signed decimal number, as the store
// checks it: from 2038 on the text is negative.
std::string PayTimeText(std::time_t secondsSince1970);

// Md5Hex(kPayKey + Md5Hex(timeText)).
std::string PaySignature(const std::string& timeText);

// Strict Base64 (RFC 4648, standard alphabet, "=" padding required to a multiple of four);
// nullopt for anything else, so that a damaged text is never decoded into something.
std::optional<std::string> Base64Decode(std::string_view text);

// Decodes the text from Base64 and decrypts it with AES-128 in ECB mode, PKCS#7 padding,
// with the first 16 bytes of key. Empty text when any step fails, and also when the key is
// shorter than 16 bytes: such a key has no defined meaning, and reading past it would take
// whatever memory follows for key bytes.
std::string DecryptAccountText(std::string_view base64, const std::string& key);

// _atoi64: leading white space, an optional sign, then decimal digits up to the first
// other character; 0 when there are none. Values beyond the 64-bit range saturate.
int64_t ParseAtoi64(std::string_view text);

}  // namespace lumat::purchase
