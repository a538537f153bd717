#include "devstore/server/store_state.h"

#include <json/json.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "devstore/server/crypto.h"
#include "devstore/server/http_util.h"
#include "platform/atomic_file.h"

namespace lumat::devstore {

namespace {

constexpr int kFormatVersion = 1;
constexpr char kInviteAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

Json::Value ToJson(const User& u) {
    Json::Value v(Json::objectValue);
    v["id"] = u.id;
    v["user_id"] = u.userId;
    v["phone"] = u.phone;
    v["openid"] = u.openid;
    v["login_type"] = u.loginType;
    v["nickname"] = u.nickname;
    v["points"] = u.points;
    v["vip_start"] = Json::Int64(u.vipStart);
    v["vip_stop"] = Json::Int64(u.vipStop);
    v["invite_code"] = u.inviteCode;
    v["bound_code"] = u.boundCode;
    v["created"] = Json::Int64(u.created);
    v["session"] = u.session;
    v["openid_session"] = u.openidSession;
    Json::Value favorites(Json::arrayValue);
    for (int id : u.favorites) favorites.append(id);
    v["favorites"] = favorites;
    Json::Value downloads(Json::arrayValue);
    for (const auto& d : u.downloads) {
        Json::Value item(Json::objectValue);
        item["doc"] = d.docId;
        item["time"] = Json::Int64(d.time);
        downloads.append(item);
    }
    v["downloads"] = downloads;
    return v;
}

User UserFromJson(const Json::Value& v) {
    User u;
    u.id = v["id"].asInt();
    u.userId = v["user_id"].asUInt();
    u.phone = v["phone"].asString();
    u.openid = v["openid"].asString();
    u.loginType = v["login_type"].asInt();
    u.nickname = v["nickname"].asString();
    u.points = v["points"].asInt();
    u.vipStart = v["vip_start"].asInt64();
    u.vipStop = v["vip_stop"].asInt64();
    u.inviteCode = v["invite_code"].asString();
    u.boundCode = v["bound_code"].asString();
    u.created = v["created"].asInt64();
    u.session = v["session"].asInt();
    u.openidSession = v["openid_session"].asInt();
    for (const auto& id : v["favorites"]) u.favorites.push_back(id.asInt());
    for (const auto& d : v["downloads"])
        u.downloads.push_back({d["doc"].asInt(), d["time"].asInt64()});
    return u;
}

Json::Value ToJson(const Order& o) {
    Json::Value v(Json::objectValue);
    v["order_no"] = o.orderNo;
    v["user"] = o.userRecordId;
    v["plan"] = o.plan;
    v["amount"] = o.amount;
    v["channel"] = o.channel;
    v["status"] = o.status;
    v["pay_ref"] = o.payRef;
    v["created"] = Json::Int64(o.created);
    v["paid"] = Json::Int64(o.paid);
    return v;
}

Order OrderFromJson(const Json::Value& v) {
    Order o;
    o.orderNo = v["order_no"].asString();
    o.userRecordId = v["user"].asInt();
    o.plan = v["plan"].asString();
    o.amount = v["amount"].asInt();
    o.channel = v["channel"].asString();
    o.status = v["status"].asString();
    o.payRef = v["pay_ref"].asString();
    o.created = v["created"].asInt64();
    o.paid = v["paid"].asInt64();
    return o;
}

std::string NewInviteCode(StoreData& data) {
    for (;;) {
        std::string code;
        for (int i = 0; i < 6; ++i)
            code += kInviteAlphabet[RandomBetween(0, sizeof(kInviteAlphabet) - 2)];
        if (!data.FindByInviteCode(code))
            return code;
    }
}

void FillSecrets(StoreData& data) {
    if (data.tokenSecret.empty())
        data.tokenSecret = RandomHex(32);
    if (data.ly360Qid.empty())
        data.ly360Qid = std::to_string(RandomBetween(3000000000LL, 3999999999LL));
    if (data.ly360AppId.empty())
        data.ly360AppId = "ly360_lumat_" + RandomHex(6);
}

}  // namespace

User* StoreData::FindUser(int id) {
    for (auto& u : users)
        if (u.id == id)
            return &u;
    return nullptr;
}

User* StoreData::FindByPhone(const std::string& phone) {
    for (auto& u : users)
        if (!u.phone.empty() && u.phone == phone)
            return &u;
    return nullptr;
}

User* StoreData::FindByOpenid(const std::string& openid) {
    for (auto& u : users)
        if (!u.openid.empty() && u.openid == openid)
            return &u;
    return nullptr;
}

User* StoreData::FindByInviteCode(const std::string& code) {
    for (auto& u : users)
        if (u.inviteCode == code)
            return &u;
    return nullptr;
}

const User* StoreData::FindByUserNumber(uint32_t userId) const {
    for (const auto& u : users)
        if (u.userId == userId)
            return &u;
    return nullptr;
}

Order* StoreData::FindOrder(const std::string& orderNo) {
    for (auto& o : orders)
        if (o.orderNo == orderNo)
            return &o;
    return nullptr;
}

User& StoreData::AddUser(int loginType, int64_t now) {
    User u;
    u.id = nextUserId++;
    u.userId = 80000000u + static_cast<uint32_t>(u.id);
    u.loginType = loginType;
    u.points = kWelcomePoints;
    u.inviteCode = NewInviteCode(*this);
    u.created = now;
    u.session = 1;
    users.push_back(std::move(u));
    return users.back();
}

bool IsVip(const User& user, int64_t now) {
    return user.vipStop > now;
}

std::string DisplayName(const User& user) {
    if (user.phone.empty())
        return user.nickname;
    if (user.phone.size() != 11)
        return user.phone;
    return user.phone.substr(0, 3) + "****" + user.phone.substr(7);
}

std::string LevelText(const User& user, int64_t now) {
    if (!IsVip(user, now))
        return "普通会员";
    // A stop time past the year 2090 is how a lifetime membership is stored.
    if (user.vipStop >= 3786912000LL)
        return "终身VIP";
    return "VIP会员";
}

std::string FormatTime(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

StoreState::StoreState(std::filesystem::path file) : file_(std::move(file)) {
    std::string text;
    if (platform::ReadWholeFile(file_, text)) {
        auto root = ParseJson(text);
        if (!root || !root->isObject() || (*root)["format"].asInt() != kFormatVersion)
            throw std::runtime_error(file_.string() + " is not a devstore state file");
        const Json::Value& r = *root;
        data_.tokenSecret = r["token_secret"].asString();
        data_.nextUserId = r.get("next_user_id", 5501).asInt();
        data_.nextOrder = r.get("next_order", 1).asInt64();
        data_.ly360Qid = r["ly360"]["qid"].asString();
        data_.ly360AppId = r["ly360"]["appid"].asString();
        for (const auto& u : r["users"]) data_.users.push_back(UserFromJson(u));
        for (const auto& o : r["orders"]) data_.orders.push_back(OrderFromJson(o));
    }
    FillSecrets(data_);
    SaveLocked();
}

void StoreState::SaveLocked() const {
    Json::Value root(Json::objectValue);
    root["format"] = kFormatVersion;
    root["token_secret"] = data_.tokenSecret;
    root["next_user_id"] = data_.nextUserId;
    root["next_order"] = Json::Int64(data_.nextOrder);
    root["ly360"]["qid"] = data_.ly360Qid;
    root["ly360"]["appid"] = data_.ly360AppId;
    Json::Value users(Json::arrayValue);
    for (const auto& u : data_.users) users.append(ToJson(u));
    root["users"] = users;
    Json::Value orders(Json::arrayValue);
    for (const auto& o : data_.orders) orders.append(ToJson(o));
    root["orders"] = orders;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    // The file holds the token secret, so only its owner may read it.
    if (!platform::WriteFileAtomically(file_, Json::writeString(builder, root) + "\n", true))
        throw std::runtime_error("cannot write " + file_.string());
}

}  // namespace lumat::devstore
