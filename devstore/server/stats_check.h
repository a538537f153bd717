#pragma once

// The statistics server's reading of an action report: the body is Base64 of the
// AES-128-ECB (PKCS#7) cipher text of a JSON object with exactly the nine members the
// client sends.

#include <optional>
#include <string>

#include <json/json.h>

namespace lumat::devstore {

// The 16 key bytes of the statistics cipher.
inline constexpr char kStatKey[] = "Qzr@Lp#555#TOKYO";

struct ActionReport {
    Json::Value payload;  // set when the report is sound
    std::string error;    // why it was refused otherwise
};

ActionReport ReadActionReport(const std::string& body);

}  // namespace lumat::devstore
