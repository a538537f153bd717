/*
 * Builds the signed account request's time text and MD5 signature, and turns the store's Base64
 * reply back into text with AES-128-ECB through OpenSSL's EVP interface. ParseAtoi64 reads decimal
 * text as _atoi64 does. The functions keep no state; DecryptAccountText runs Base64Decode first
 * and then the cipher.
 */
#include "purchase/pay_crypto.h"

#include <openssl/evp.h>

#include <limits>
#include <memory>

#include "net/md5.h"

namespace lumat::purchase {

namespace {

constexpr size_t kAesKeyBytes = 16;

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::string PayTimeText(std::time_t secondsSince1970) {
    // Casting through unsigned types keeps the low 32 bits whatever the width of time_t;
    // 2147483648 seconds gives "-2147483648".
    auto low = static_cast<uint32_t>(static_cast<uint64_t>(secondsSince1970));
    return std::to_string(static_cast<int32_t>(low));
}

std::string PaySignature(const std::string& timeText) {
    return net::Md5Hex(std::string(kPayKey) + net::Md5Hex(timeText));
}

std::optional<std::string> Base64Decode(std::string_view text) {
    // Text whose length is not a multiple of four is refused; empty text passes and decodes to an
    // empty string.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + static_cast<size_t>(j)];
            // "=" counts only in the third or fourth place of the last group of four; "TWE="
            // decodes to "Ma", its one padding character dropping the third byte.
            if (c == '=' && last && j >= 2) {
                ++padding;
                values[j] = 0;
                continue;
            }
            // Padding only at the very end, and nothing after it.
            if (padding > 0)
                return std::nullopt;
            values[j] = Base64Value(c);
            if (values[j] < 0)
                return std::nullopt;
        }
        // Four 6-bit values pack into 24 bits, which are read out high byte first.
        uint32_t bits = (static_cast<uint32_t>(values[0]) << 18) |
                        (static_cast<uint32_t>(values[1]) << 12) |
                        (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (padding < 2)
            out += static_cast<char>((bits >> 8) & 0xFF);
        if (padding < 1)
            out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

std::string DecryptAccountText(std::string_view base64, const std::string& key) {
    if (key.size() < kAesKeyBytes)
        return {};
    std::optional<std::string> cipherText = Base64Decode(base64);
    if (!cipherText || cipherText->empty())
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return {};
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    // Padding stays on: EVP checks and strips PKCS#7, and fails the final step otherwise.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, keyBytes, nullptr) != 1)
        return {};
    // Update and Final together write at most the input length plus one block, so this buffer has
    // room; the resize then trims it to the bytes written.
    std::string plain(cipherText->size() + kAesKeyBytes, '\0');
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(cipherText->data()),
                          static_cast<int>(cipherText->size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &finalWritten) != 1)
        return {};
    plain.resize(static_cast<size_t>(written + finalWritten));
    return plain;
}

int64_t ParseAtoi64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Accumulated as a negative number, whose range is one larger.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // Tested before multiplying: value*10 - digit must stay at or above INT64_MIN; once it
        // would not, the remaining digits are still consumed but change nothing.
        if (value < (kMin + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow)
        return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (!negative)
        return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
    return value;
}

}  // namespace lumat::purchase
