#include "devstore/server/stats_check.h"

#include <cstring>

#include "devstore/server/context.h"
#include "devstore/server/crypto.h"
#include "devstore/server/http_util.h"

namespace lumat::devstore {

namespace {

bool IsMachineCode(const std::string& text) {
    if (text.empty())
        return true;
    if (text.size() != 16)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string CheckMembers(const Json::Value& p) {
    static const char* const kNumbers[] = {"AdId", "AppApiId", "AppId", "OsBit", "TypeId"};
    static const char* const kTexts[] = {"ChannelCode", "MachineCode", "Os", "Version"};
    if (!p.isObject())
        return "the report is not a JSON object";
    if (p.size() != std::size(kNumbers) + std::size(kTexts))
        return "the report has other members";
    for (const char* name : kNumbers)
        if (!p.isMember(name) || !p[name].isInt64())
            return std::string(name) + " is not a number";
    for (const char* name : kTexts)
        if (!p.isMember(name) || !p[name].isString())
            return std::string(name) + " is not a text";
    if (p["AppId"].asInt64() != kAppId)
        return "AppId is not the client's";
    if (p["AppApiId"].asInt64() != kAppApiId)
        return "AppApiId is not the client's";
    if (p["TypeId"].asInt64() < 1 || p["TypeId"].asInt64() > 4)
        return "TypeId is not an action";
    if (p["OsBit"].asInt64() != 32 && p["OsBit"].asInt64() != 64)
        return "OsBit is not 32 or 64";
    if (!IsMachineCode(p["MachineCode"].asString()))
        return "MachineCode is malformed";
    return {};
}

}  // namespace

ActionReport ReadActionReport(const std::string& body) {
    ActionReport report;
    auto cipher = Base64Decode(body);
    if (!cipher) {
        report.error = "the body is not Base64";
        return report;
    }
    auto plain = AesEcbDecrypt(std::string_view(kStatKey, std::strlen(kStatKey)), *cipher);
    if (!plain) {
        report.error = "the body does not decrypt with the statistics key";
        return report;
    }
    auto json = ParseJson(*plain);
    if (!json) {
        report.error = "the report is not JSON";
        return report;
    }
    report.error = CheckMembers(*json);
    if (report.error.empty())
        report.payload = *json;
    return report;
}

}  // namespace lumat::devstore
