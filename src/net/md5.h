#pragma once

// The MD5 digest (RFC 1321) in lower-case hexadecimal, as the store's request signatures
// and the machine code use it.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumat::net {

// Hashes the bytes of the zero-terminated text, however long, and writes the 32 digits
// ("%02x" per digest byte, in digest order) into out, cut to outSize - 1 digits and
// zero-terminated. outSize 33 gives all 32 digits, 17 the first 16; outSize 0 writes
// nothing. A null text hashes as the empty text.
void Md5Hex(const char* text, char* out, size_t outSize);

// The 32 digits of the MD5 of any bytes, embedded zeros included.
std::string Md5Hex(std::string_view bytes);

}  // namespace lumat::net
