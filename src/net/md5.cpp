#include "net/md5.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace lumat::net {

namespace {

constexpr size_t kDigestBytes = 16;
constexpr size_t kDigits = 2 * kDigestBytes;

// Fills digits with the 32 hexadecimal digits of the data's digest. The digest cannot
// fail for lack of input; only an allocation failure inside OpenSSL can, and then the
// digits are all zeros rather than undefined.
void DigestDigits(const void* data, size_t size, char (&digits)[kDigits + 1]) {
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data, size) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != kDigestBytes)
        std::memset(digest, 0, sizeof digest);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < kDigestBytes; ++i) {
        digits[2 * i] = kHex[digest[i] >> 4];
        digits[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    digits[kDigits] = '\0';
}

}  // namespace

void Md5Hex(const char* text, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0)
        return;
    char digits[kDigits + 1];
    DigestDigits(text != nullptr ? text : "", text != nullptr ? std::strlen(text) : 0, digits);
    size_t count = outSize - 1 < kDigits ? outSize - 1 : kDigits;
    std::memcpy(out, digits, count);
    out[count] = '\0';
}

std::string Md5Hex(std::string_view bytes) {
    char digits[kDigits + 1];
    DigestDigits(bytes.data(), bytes.size(), digits);
    return std::string(digits, kDigits);
}

}  // namespace lumat::net
