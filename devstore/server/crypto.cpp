/*
 * Thin wrappers over OpenSSL for digests, HMAC, AES-128-ECB and random bytes, plus a hand-written
 * Base64 codec. Digests come back as lower-case hex through Hex; HMAC, cipher and random results
 * stay raw bytes. The URL-safe Base64 forms translate the alphabet and padding around the standard
 * encoder and the strict decoder, and RandomHex and RandomBetween both draw from RandomBytes.
 * OpenSSL failures in digests, HMAC and random bytes throw runtime_error, while cipher and
 * decoding failures return nullopt.
 */
#include "devstore/server/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace lumat::devstore {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, so byte 0xA5 becomes "a5".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string Digest(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return Hex(out, size);
}

// Inverse of kAlphabet: 'A'..'Z' map to 0..25, 'a'..'z' to 26..51 and digits to 52..61. The value
// -1 marks any byte outside the alphabet, including '=' and blanks.
int DecodeChar(char c) {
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

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<std::string> RunCipher(std::string_view key, std::string_view input, bool encrypt) {
    if (key.size() != 16)
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    // ECB takes no IV, hence the null IV argument. The same context serves both directions, chosen
    // by the last argument.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                          encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // PKCS#7 padding can add up to one whole block on encryption, so input size plus 16 bounds the
    // output. The resize below trims it to what was actually written.
    std::string out(input.size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1)
        return std::nullopt;
    // On decryption, this is where a wrong padding is detected, and it fails the whole call.
    if (EVP_CipherFinal_ex(ctx.get(), dst + written, &last) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(written + last));
    return out;
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
    return Digest(EVP_md5(), bytes);
}

std::string Sha256Hex(std::string_view bytes) {
    return Digest(EVP_sha256(), bytes);
}

std::string HmacSha256(std::string_view key, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, &size))
        throw std::runtime_error("hmac failed");
    // Returns the raw MAC bytes (32 for SHA-256), not hex; callers encode them as they need.
    return std::string(reinterpret_cast<char*>(out), size);
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each full group of three bytes becomes four characters, taking 6 bits each from the top of a
    // 24-bit value.
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    // One trailing byte gives two characters plus "==", and two trailing bytes give three
    // characters plus "=". For example, "Ma" encodes as "TWE=".
    if (rest == 1) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool lastGroup = i + 4 == text.size();
        int pad = 0;
        std::array<int, 4> v{};
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding may only close the last group, in its last one or two places.
                if (!lastGroup || k < 2)
                    return std::nullopt;
                ++pad;
                v[k] = 0;
                continue;
            }
            // A data character after a '=' in the same group is refused, so "AB=C" fails.
            if (pad > 0)
                return std::nullopt;
            v[k] = DecodeChar(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 0xFF);
        // One '=' drops the last byte of the group and two drop the last two, so "TQ==" yields the
        // single byte 'M'.
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(n & 0xFF);
    }
    return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
    std::string out = Base64Encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        if (c == '/')
            c = '_';
    }
    return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
    }
    // Unpadded text of length 4n+1 cannot come from any byte string. Lengths 4n+2 and 4n+3 get two
    // or one '=' back; for example, 22 characters become 24.
    if (standard.size() % 4 == 1)
        return std::nullopt;
    while (standard.size() % 4 != 0) standard += '=';
    return Base64Decode(standard);
}

std::optional<std::string> AesEcbEncrypt(std::string_view key, std::string_view plain) {
    return RunCipher(key, plain, true);
}

std::optional<std::string> AesEcbDecrypt(std::string_view key, std::string_view cipher) {
    // Cipher text must be whole 16-byte blocks, and an empty one is refused before OpenSSL sees
    // it.
    if (cipher.empty() || cipher.size() % 16 != 0)
        return std::nullopt;
    return RunCipher(key, cipher, false);
}

bool SameBytes(std::string_view a, std::string_view b) {
    // Differing lengths return at once; only the contents of equal-length strings are compared in
    // constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    // RAND_bytes is skipped for zero bytes, so RandomBytes(0) returns an empty string.
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

std::string RandomHex(size_t count) {
    std::string bytes = RandomBytes(count);
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

long long RandomBetween(long long low, long long high) {
    if (high <= low)
        return low;
    unsigned long long span = static_cast<unsigned long long>(high - low) + 1;
    // limit is the largest multiple of span that does not exceed UINT64_MAX. Draws at or above it
    // are thrown away, so every residue is equally likely. For [100000, 999999], span is 900000
    // and almost every draw is kept.
    unsigned long long limit = UINT64_MAX - UINT64_MAX % span;
    for (;;) {
        std::string bytes = RandomBytes(8);
        unsigned long long v = 0;
        // The eight random bytes are read big-endian into one 64-bit value.
        for (char c : bytes) v = (v << 8) | uint8_t(c);
        if (v < limit)
            return low + static_cast<long long>(v % span);
    }
}

}  // namespace lumat::devstore
