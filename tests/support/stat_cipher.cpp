/*
 * Reverses the statistics body protection on its own, without the client's code. It Base64-decodes
 * the body with EVP_DecodeBlock, trims the zero bytes that padding adds, then decrypts with
 * AES-128-ECB under the fixed key, and EVP_DecryptFinal_ex checks and strips the PKCS#7 padding.
 * Empty input, bad Base64 or a failed decrypt gives nullopt.
 */
#include "support/stat_cipher.h"

#include <openssl/evp.h>

#include <memory>

namespace lumat::test {

std::optional<std::string> UnprotectStatBody(const std::string& body) {
    if (body.empty())
        return std::nullopt;
    std::string cipher(body.size(), '\0');
    int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                                  reinterpret_cast<const unsigned char*>(body.data()),
                                  static_cast<int>(body.size()));
    if (decoded < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts each '=' as a zero output byte, so one byte is trimmed per trailing
    // '='. For example, 24 characters ending in "==" decode to 18 bytes and are trimmed to 16.
    size_t padding = 0;
    for (size_t i = body.size(); i > 0 && body[i - 1] == '='; --i) ++padding;
    cipher.resize(static_cast<size_t>(decoded) - padding);

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    EVP_DecryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>("Qzr@Lp#555#TOKYO"), nullptr);
    // The buffer has one block of room beyond the ciphertext, because update plus final may write
    // up to one extra block.
    std::string plain(cipher.size() + 16, '\0');
    int written = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    plain.resize(static_cast<size_t>(written + last));
    return plain;
}

}  // namespace lumat::test
