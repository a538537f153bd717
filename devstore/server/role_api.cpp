// The store API (HTTPS): user records, SMS codes and SMS login, the WeChat and QQ
// authorisation pages, download records, referral codes, the payment partner's account
// pair and its order calls, and the two agreement pages.

#include "devstore/server/roles.h"

#include <algorithm>

#include "devstore/server/assets.h"
#include "devstore/server/console.h"
#include "devstore/server/crypto.h"
#include "devstore/server/http_util.h"
#include "devstore/server/plans.h"

namespace lumat::devstore {

namespace {

// Parameter errors on this role answer in the JSON style. The authorisation pages pass the Html
// style instead.
constexpr ErrorStyle kStyle = ErrorStyle::Json;
constexpr char kLoginFirst[] = "请先登录";
constexpr char kLoggedOut[] = "您的账号已在其他设备登录或登录已过期，请重新登录";

// The user record both user-info requests answer with.
Json::Value UserRecord(const StoreContext& ctx, const User& u, int64_t now) {
    // Computed once, so every VIP-dependent field agrees for the same now.
    bool vip = IsVip(u, now);
    Json::Value d(Json::objectValue);
    d["id"] = u.id;
    d["user_id"] = u.userId;
    d["user"] = DisplayName(u);
    d["level"] = LevelText(u, now);
    d["point"] = u.points;
    // Sent the same value as point.
    d["unfreeze_point"] = u.points;
    d["invite_code"] = u.inviteCode;
    // The picture URL points at the store role, not this one, and is keyed by the record id.
    d["head_pic"] = ctx.urls.store + "/avatar/" + std::to_string(u.id) + ".png";
    // An expired membership reads as none: the client turns VIP on when either is set.
    d["start_time"] = vip ? FormatTime(u.vipStart) : "";
    d["stop_time"] = vip ? FormatTime(u.vipStop) : "";
    d["user_type"] = vip ? 1 : 0;
    return d;
}

// Looks the request's token up; on failure replies in the envelope and returns 0. The
// user-info replies also say when the server ended the session (err_id -2).
int AuthenticatedUser(StoreContext& ctx, const httplib::Request& req, httplib::Response& res,
                      bool markLoggedOut) {
    // Every failure answers envelope code 0 with an empty data object. Only a logged-out token can
    // carry err_id -2, and only when markLoggedOut is set; UserInfo sets it, while the download
    // and referral calls do not.
    std::string token = RequestToken(req);
    TokenCheck check =
        ctx.state.Read([&](const StoreData& d) { return CheckToken(d, token, NowSeconds()); });
    if (check.status == TokenStatus::Ok)
        return check.userRecordId;
    Json::Value root(Json::objectValue);
    root["code"] = 0;
    root["data"] = Json::Value(Json::objectValue);
    if (check.status == TokenStatus::LoggedOut) {
        root["msg"] = kLoggedOut;
        if (markLoggedOut)
            root["err_id"] = -2;
    } else {
        root["msg"] =
            check.status == TokenStatus::Missing ? kLoginFirst : "登录信息无效，请重新登录";
    }
    // The reply is already written here, so a caller that gets 0 must return without writing
    // another.
    ReplyJson(res, root);
    return 0;
}

void UserInfo(StoreContext& ctx, const httplib::Request& req, httplib::Response& res,
              bool withRefreshParams) {
    // The path without ".html" checks three more parameters before the token. Their values do not
    // change the answer.
    if (withRefreshParams) {
        if (!RequireInt(req, res, kStyle, "product_id", 0, 1000000))
            return;
        if (!RequireParam(req, res, kStyle, "machine_code", true))
            return;
        if (!RequireParam(req, res, kStyle, "partner_id", true))
            return;
    }
    int id = AuthenticatedUser(ctx, req, res, true);
    if (id == 0)
        return;
    int64_t now = NowSeconds();
    auto data = ctx.state.Read([&](const StoreData& d) {
        const User* u = d.FindUser(id);
        return u ? UserRecord(ctx, *u, now) : Json::Value();
    });
    // The token was accepted but the user record is gone, so this answers as not logged in.
    if (data.isNull()) {
        ReplyEnvelope(res, 0, kLoginFirst);
        return;
    }
    ReplyEnvelope(res, 1, "ok", data);
}

void SendSms(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    // Each check runs only if the one before it passed. Only the first missing parameter is
    // reported, and the reply is written once.
    auto phone = RequireParam(req, res, kStyle, "phone");
    auto time = phone ? RequireParam(req, res, kStyle, "time") : std::nullopt;
    auto sign = time ? RequireParam(req, res, kStyle, "token") : std::nullopt;
    if (!sign)
        return;
    // time is parsed as a number for the window check but signed as the original text, so "0100"
    // and "100" sign differently.
    auto seconds = ParseInteger(*time);
    if (!seconds) {
        ReplyBadRequest(res, kStyle, "参数 time 不是有效的数字");
        return;
    }
    if (!IsPhoneNumber(*phone)) {
        ReplyEnvelope(res, 0, "手机号码格式不正确");
        return;
    }
    int64_t now = NowSeconds();
    // The time is checked before the signature, so a stale request that is correctly signed still
    // gets the clock message.
    if (!WithinSignatureWindow(*seconds, now, false)) {
        ReplyEnvelope(res, 0, "请求已过期，请校准电脑时间后重试");
        return;
    }
    if (!SameBytes(*sign, SmsSignature(*time, *phone))) {
        ReplyEnvelope(res, 0, "签名校验失败");
        return;
    }
    // The code is recorded against the phone and printed to the console. SmsLogin checks it with
    // Consume.
    std::string code = ctx.sms.Issue(*phone, now);
    Console::Line("SMS  phone=" + *phone + "  code=" + code + "  (valid 10 minutes)");
    ReplyEnvelope(res, 1, "验证码已发送，请注意查收");
}

void SmsLogin(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto phone = RequireParam(req, res, kStyle, "phone");
    auto code = phone ? RequireParam(req, res, kStyle, "code") : std::nullopt;
    auto appid = code ? RequireInt(req, res, kStyle, "appid", 0, 1000000000) : std::nullopt;
    if (!appid)
        return;
    // Only the application id kAppApiId can log in.
    if (*appid != kAppApiId) {
        ReplyEnvelope(res, 0, "不支持的应用");
        return;
    }
    if (!IsPhoneNumber(*phone)) {
        ReplyEnvelope(res, 0, "手机号码格式不正确");
        return;
    }
    int64_t now = NowSeconds();
    // The code check comes after the app and phone checks.
    if (!ctx.sms.Consume(*phone, *code, now)) {
        ReplyEnvelope(res, 0, "验证码错误或已过期");
        return;
    }
    // An unknown phone makes a new account of kind 1. Its nickname takes the phone from the eighth
    // character on, which for an 11-digit number is the last four: 13812345678 gives 用户5678.
    Json::Value data = ctx.state.Write([&](StoreData& d) {
        User* u = d.FindByPhone(*phone);
        if (!u) {
            u = &d.AddUser(1, now);
            u->phone = *phone;
            u->nickname = "用户" + phone->substr(7);
        }
        Json::Value out(Json::objectValue);
        out["jwt"] = IssueToken(d, *u, now);
        out["id"] = u->id;
        out["user"] = DisplayName(*u);
        return out;
    });
    ReplyEnvelope(res, 1, "登录成功", data);
}

void AuthorisationPage(const httplib::Request& req, httplib::Response& res, bool wechat) {
    // p and appid must be present. Their values are not used on the page.
    for (const char* name : {"p", "appid"})
        if (!RequireParam(req, res, ErrorStyle::Html, name))
            return;
    // Query values are HTML-escaped before they enter the template. KIND and TITLE come from fixed
    // text.
    ReplyHtml(res, RenderAsset("html/auth.html",
                               {{"KIND", wechat ? "wechat" : "qq"},
                                {"TITLE", wechat ? "微信登录" : "QQ登录"},
                                {"ADID", HtmlEscape(Param(req, "adid").value_or(""))},
                                {"PARTNER", HtmlEscape(Param(req, "partner_id").value_or(""))},
                                {"MACHINE", HtmlEscape(Param(req, "machine_code").value_or(""))}}));
}

// 1 to 60 bytes, not characters, so a Chinese character counts as several UTF-8 bytes. Control
// characters, DEL and angle brackets are refused. Bytes from 0x80 up pass, so UTF-8 text is
// allowed.
bool IsNickname(const std::string& text) {
    if (text.empty() || text.size() > 60)
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '<' || c == '>')
            return false;
    return true;
}

// The authorisation page's confirmation: finds or makes the account for the nickname and
// answers with the result the page hands to the client.
void Authorise(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto body = ParseJson(req.body);
    // Both fields must be JSON strings; for example, a numeric nickname is a bad request.
    if (!body || !body->isObject() || !(*body)["kind"].isString() ||
        !(*body)["nickname"].isString()) {
        ReplyBadRequest(res, kStyle, "请求内容不是有效的授权信息");
        return;
    }
    std::string kind = (*body)["kind"].asString();
    std::string nickname = (*body)["nickname"].asString();
    // A well-formed body with an unknown kind or an unusable nickname gets result 0 in a normal
    // JSON reply rather than a bad request.
    if ((kind != "wechat" && kind != "qq") || !IsNickname(nickname)) {
        Json::Value out(Json::objectValue);
        out["result"] = 0;
        out["errInfo"] = "授权信息无效";
        ReplyJson(res, out);
        return;
    }
    int64_t now = NowSeconds();
    std::string openid = OpenidFor(kind, nickname);
    ctx.state.Write([&](StoreData& d) {
        User* u = d.FindByOpenid(openid);
        if (!u) {
            // A QQ account is added as kind 2 and a WeChat account as kind 3. An existing account
            // takes the new nickname below.
            u = &d.AddUser(kind == "qq" ? 2 : 3, now);
            u->openid = openid;
        }
        u->nickname = nickname;
        // Copies the account's current session counter. /devstore/revoke raises session, and after
        // that the two differ.
        u->openidSession = u->session;
    });
    Json::Value out(Json::objectValue);
    out["result"] = 1;
    out["openid"] = openid;
    out["nickname"] = nickname;
    out["errInfo"] = "";
    ReplyJson(res, out);
}

void DeleteDownload(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    // Checked before the token, so a bad id is refused even without a login.
    auto doc = RequireInt(req, res, kStyle, "document_id", 1, 2147483647);
    if (!doc)
        return;
    int id = AuthenticatedUser(ctx, req, res, false);
    if (id == 0)
        return;
    bool removed = ctx.state.Write([&](StoreData& d) {
        User* u = d.FindUser(id);
        if (!u)
            return false;
        auto before = u->downloads.size();
        // Removes every record for that document, not just one. removed is true when at least one
        // was dropped.
        std::erase_if(u->downloads, [&](const DownloadRecord& r) { return r.docId == *doc; });
        return u->downloads.size() != before;
    });
    if (removed)
        ReplyEnvelope(res, 1, "删除成功");
    else
        ReplyEnvelope(res, 0, "下载记录不存在");
}

void BindReferral(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto code = RequireParam(req, res, kStyle, "code", true);
    if (!code)
        return;
    int id = AuthenticatedUser(ctx, req, res, false);
    if (id == 0)
        return;
    std::string wanted = *code;
    // Codes are compared in upper case, so "ab12" binds to AB12.
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // All checks and both point grants run inside one Write call. The order of the checks decides
    // which message a user sees first.
    std::pair<int, std::string> outcome =
        ctx.state.Write([&](StoreData& d) -> std::pair<int, std::string> {
            User* u = d.FindUser(id);
            if (!u)
                return {0, kLoginFirst};
            // An empty code is answered here, after the login check.
            if (wanted.empty())
                return {0, "请输入邀请码"};
            // A user binds only once, but an inviter gains kReferralPoints for each user who binds
            // its code.
            if (!u->boundCode.empty())
                return {0, "您已经绑定过邀请码了"};
            User* inviter = d.FindByInviteCode(wanted);
            if (!inviter)
                return {0, "邀请码不存在，请核对后重新输入"};
            if (inviter->id == u->id)
                return {0, "不能绑定自己的邀请码"};
            u->boundCode = wanted;
            u->points += kReferralPoints;
            inviter->points += kReferralPoints;
            return {1, "绑定成功，您和邀请人各获得" + std::to_string(kReferralPoints) + "积分"};
        });
    ReplyEnvelope(res, outcome.first, outcome.second);
}

void PartnerAccount(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto product = RequireInt(req, res, kStyle, "product_id", 0, 1000000);
    auto time = product ? RequireParam(req, res, kStyle, "time") : std::nullopt;
    auto sign = time ? RequireParam(req, res, kStyle, "sign") : std::nullopt;
    if (!sign)
        return;
    auto seconds = ParseInteger(*time);
    // time must also fit in 32 bits here, which SendSms does not require.
    if (!seconds || *seconds < INT32_MIN || *seconds > INT32_MAX) {
        ReplyBadRequest(res, kStyle, "参数 time 不是有效的数字");
        return;
    }
    if (*product != kProductId) {
        ReplyEnvelope(res, 0, "产品不存在");
        return;
    }
    if (!WithinSignatureWindow(*seconds, NowSeconds(), true)) {
        ReplyEnvelope(res, 0, "请求已过期");
        return;
    }
    if (!SameBytes(*sign, PartnerSignature(*time))) {
        ReplyEnvelope(res, 0, "签名校验失败");
        return;
    }
    // The stored pair is AES-ECB encrypted with the fixed partner key, then base64-encoded. If the
    // key does not decode or encryption fails, this throws instead of answering.
    auto key = Base64Decode(kPartnerKeyBase64);
    auto pair =
        ctx.state.Read([](const StoreData& d) { return std::make_pair(d.ly360Qid, d.ly360AppId); });
    auto qid = key ? AesEcbEncrypt(*key, pair.first) : std::nullopt;
    auto appid = key ? AesEcbEncrypt(*key, pair.second) : std::nullopt;
    if (!qid || !appid)
        throw std::runtime_error("cannot protect the partner pair");
    Json::Value data(Json::objectValue);
    data["qid"] = Base64Encode(*qid);
    data["appid"] = Base64Encode(*appid);
    ReplyEnvelope(res, 1, "ok", data);
}

// The partner SDK's calls carry the account pair; anything else is refused.
std::optional<Json::Value> PartnerRequest(StoreContext& ctx, const httplib::Request& req,
                                          httplib::Response& res) {
    auto body = ParseJson(req.body);
    if (!body || !body->isObject()) {
        ReplyBadRequest(res, kStyle, "请求内容不是有效的JSON");
        return std::nullopt;
    }
    // asString turns a missing qid or appid into an empty string before the comparison.
    bool known = ctx.state.Read([&](const StoreData& d) {
        return (*body)["qid"].asString() == d.ly360Qid &&
               (*body)["appid"].asString() == d.ly360AppId;
    });
    if (!known) {
        // This refusal is the only one in this file sent with HTTP status 403.
        ReplyEnvelope(res, 0, "商户认证失败", Json::Value(Json::objectValue), 403);
        return std::nullopt;
    }
    return body;
}

void PartnerOrder(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto body = PartnerRequest(ctx, req, res);
    if (!body)
        return;
    const Json::Value& b = *body;
    // payAmount must be a JSON integer equal to the order's amount in fen. userId is compared as
    // text with the numeric user id, for example "1001".
    if (!b["mchNo"].isString() || !b["goodsId"].isString() || !b["payAmount"].isInt() ||
        !b["userId"].isString()) {
        ReplyBadRequest(res, kStyle, "订单参数不完整");
        return;
    }
    std::pair<int, std::string> outcome =
        ctx.state.Write([&](StoreData& d) -> std::pair<int, std::string> {
            Order* order = d.FindOrder(b["mchNo"].asString());
            // Only orders made for the ly360 channel can be paid through these calls.
            if (!order || order->channel != "ly360")
                return {0, "订单不存在"};
            if (order->status != "created")
                return {0, "订单状态不允许支付"};
            const User* user = d.FindUser(order->userRecordId);
            if (order->plan != b["goodsId"].asString() || order->amount != b["payAmount"].asInt() ||
                !user || std::to_string(user->userId) != b["userId"].asString())
                return {0, "订单信息不一致"};
            // Each call for a created order makes a new pay reference and replaces the old one, so
            // an earlier pay_id no longer finds the order.
            order->payRef = "LY" + RandomHex(8);
            return {1, order->payRef};
        });
    if (outcome.first != 1) {
        ReplyEnvelope(res, 0, outcome.second);
        return;
    }
    Json::Value data(Json::objectValue);
    data["pay_id"] = outcome.second;
    data["mch_no"] = b["mchNo"];
    ReplyEnvelope(res, 1, "下单成功", data);
}

void PartnerFinish(StoreContext& ctx, const httplib::Request& req, httplib::Response& res,
                   bool complete) {
    auto body = PartnerRequest(ctx, req, res);
    if (!body)
        return;
    std::string payId = (*body)["pay_id"].asString();
    if (payId.empty()) {
        ReplyBadRequest(res, kStyle, "缺少 pay_id");
        return;
    }
    int64_t now = NowSeconds();
    std::pair<int, std::string> outcome =
        ctx.state.Write([&](StoreData& d) -> std::pair<int, std::string> {
            // A linear search by pay reference; the first match decides the answer.
            for (auto& order : d.orders) {
                if (order.payRef != payId)
                    continue;
                if (!complete) {
                    if (order.status != "created")
                        return {0, "订单已结束"};
                    order.status = "cancelled";
                    return {1, "已取消"};
                }
                // Completing a paid order again answers success without granting the plan a second
                // time.
                if (order.status == "paid")
                    return {1, "已支付"};
                // A cancelled order ends here with code 0, since CompleteOrder refuses any status
                // but created.
                return CompleteOrder(d, order, now)
                           ? std::make_pair(1, std::string("支付成功"))
                           : std::make_pair(0, std::string("订单无法完成"));
            }
            return {0, "订单不存在"};
        });
    ReplyEnvelope(res, outcome.first, outcome.second);
}

}  // namespace

// The handlers capture ctx by reference, so ctx must outlive the server.
void MountApiRole(httplib::Server& server, StoreContext& ctx) {
    ConfigureServer(server, "api", kStyle);
    // Both user-info paths answer the same record, and each is mounted for GET and POST. The path
    // without ".html" also requires product_id, machine_code and partner_id.
    auto userinfo1 = [&ctx](const httplib::Request& q, httplib::Response& r) {
        UserInfo(ctx, q, r, false);
    };
    auto userinfo2 = [&ctx](const httplib::Request& q, httplib::Response& r) {
        UserInfo(ctx, q, r, true);
    };
    server.Post("/api/user/userinfo.html", userinfo1);
    server.Get("/api/user/userinfo.html", userinfo1);
    server.Post("/api/user/userinfo", userinfo2);
    server.Get("/api/user/userinfo", userinfo2);
    server.Get("/api/sms/sendsms.html",
               [&ctx](const httplib::Request& q, httplib::Response& r) { SendSms(ctx, q, r); });
    server.Get("/api/public_api/smsLogin.html",
               [&ctx](const httplib::Request& q, httplib::Response& r) { SmsLogin(ctx, q, r); });
    server.Get(
        "/index/index/offiaccountLogin.html",
        [](const httplib::Request& q, httplib::Response& r) { AuthorisationPage(q, r, true); });
    server.Get("/index/index/qqlogin.html", [](const httplib::Request& q, httplib::Response& r) {
        AuthorisationPage(q, r, false);
    });
    server.Post("/index/index/authorize",
                [&ctx](const httplib::Request& q, httplib::Response& r) { Authorise(ctx, q, r); });
    server.Get("/api/user/deleteDownLoad", [&ctx](const httplib::Request& q, httplib::Response& r) {
        DeleteDownload(ctx, q, r);
    });
    server.Get("/api/activity/bindPid", [&ctx](const httplib::Request& q, httplib::Response& r) {
        BindReferral(ctx, q, r);
    });
    server.Get("/api_rok/lumat/lmbg_360", [&ctx](const httplib::Request& q, httplib::Response& r) {
        PartnerAccount(ctx, q, r);
    });
    server.Post("/api_rok/lumat/ly360/init",
                [&ctx](const httplib::Request& q, httplib::Response& r) {
                    if (PartnerRequest(ctx, q, r))
                        ReplyEnvelope(r, 1, "ok");
                });
    server.Post(
        "/api_rok/lumat/ly360/order",
        [&ctx](const httplib::Request& q, httplib::Response& r) { PartnerOrder(ctx, q, r); });
    server.Post("/api_rok/lumat/ly360/complete",
                [&ctx](const httplib::Request& q, httplib::Response& r) {
                    PartnerFinish(ctx, q, r, true);
                });
    server.Post("/api_rok/lumat/ly360/cancel",
                [&ctx](const httplib::Request& q, httplib::Response& r) {
                    PartnerFinish(ctx, q, r, false);
                });
    server.Get("/help/8.html", [](const httplib::Request&, httplib::Response& r) {
        ReplyHtml(r, RenderAsset("html/help_service.html", {}));
    });
    server.Get("/help/6.html", [](const httplib::Request&, httplib::Response& r) {
        ReplyHtml(r, RenderAsset("html/help_privacy.html", {}));
    });
    server.Get("/static/(.+)", [](const httplib::Request& q, httplib::Response& r) {
        // The part captured after /static/ is passed on as it is.
        ServeStatic(q.matches[1], r);
    });

    // Test aids, documented in --help: the last code of a phone, and ending a user's
    // sessions so that the client's next user-info request hears it was logged out.
    server.Get("/devstore/last-sms", [&ctx](const httplib::Request& q, httplib::Response& r) {
        auto phone = RequireParam(q, r, kStyle, "phone");
        if (!phone)
            return;
        // A phone with no code answers envelope code 0 with an empty code field.
        auto code = ctx.sms.Last(*phone);
        Json::Value data(Json::objectValue);
        data["code"] = code.value_or("");
        ReplyEnvelope(r, code ? 1 : 0, code ? "ok" : "没有发送过验证码", data);
    });
    server.Post("/devstore/revoke", [&ctx](const httplib::Request& q, httplib::Response& r) {
        // The number is looked up with FindUser, which takes the record id, not the user_id field
        // of the user record.
        auto id = RequireInt(q, r, kStyle, "user_id", 1, 2147483647);
        if (!id)
            return;
        bool found = ctx.state.Write([&](StoreData& d) {
            // Raises the user's session counter by one. The help text describes this as ending
            // that user's sessions.
            User* u = d.FindUser(static_cast<int>(*id));
            if (u)
                ++u->session;
            return u != nullptr;
        });
        ReplyEnvelope(r, found ? 1 : 0, found ? "ok" : "用户不存在");
    });
}

}  // namespace lumat::devstore
