#pragma once

#include <optional>
#include <string>

namespace lumat::test {

// Undoes the statistics body protection (Base64, then AES-128-ECB with PKCS#7 padding under
// the statistics key) with OpenSSL directly, independently of the client's reporter; nullopt
// when either step fails. Tests use it to read what the client sent.
std::optional<std::string> UnprotectStatBody(const std::string& body);

}  // namespace lumat::test
