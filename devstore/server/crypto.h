#pragma once

// The cryptography the store's exchanges use, over OpenSSL: request signatures (MD5 hex),
// the AES-128-ECB texts of the statistics reports and the payment partner's account pair,
// Base64, and the HS256 tokens the store hands out at login.

#include <optional>
#include <string>
#include <string_view>

namespace lumat::devstore {

// Lower-case hexadecimal MD5 of the bytes.
std::string Md5Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);
std::string HmacSha256(std::string_view key, std::string_view bytes);

// Standard alphabet with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// Strict: only the standard alphabet, correct padding, no blanks; nullopt otherwise.
std::optional<std::string> Base64Decode(std::string_view text);
// The URL alphabet without padding, as tokens carry it.
std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

// AES-128 in ECB mode with PKCS#7 padding. The key must be 16 bytes; nullopt when it is
// not, or when the cipher text is not whole blocks or its padding is wrong.
std::optional<std::string> AesEcbEncrypt(std::string_view key, std::string_view plain);
std::optional<std::string> AesEcbDecrypt(std::string_view key, std::string_view cipher);

// Constant-time comparison of two byte strings.
bool SameBytes(std::string_view a, std::string_view b);

std::string RandomBytes(size_t count);
// count random bytes written as 2*count lower-case hexadecimal digits.
std::string RandomHex(size_t count);
// A uniformly drawn integer in [low, high].
long long RandomBetween(long long low, long long high);

}  // namespace lumat::devstore
