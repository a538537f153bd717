// The feedback page (opened from the client's menu in its browser dialog) and the
// customer-service page (opened in the user's browser).

#include "devstore/server/assets.h"
#include "devstore/server/console.h"
#include "devstore/server/http_util.h"
#include "devstore/server/journal.h"
#include "devstore/server/roles.h"

namespace lumat::devstore {

namespace {

// The limit counts bytes of the UTF-8 text, not characters. A 1000-character Chinese message of
// about 3000 bytes passes, while 4001 ASCII bytes are refused.
constexpr size_t kMaxFeedbackBytes = 4000;

// One canned reply, chosen when its keyword appears anywhere in the question.
struct Answer {
    const char* keyword;
    const char* text;
};

// The service desk's canned answers, by the first keyword found in the question.
const Answer kAnswers[] = {
    {"下载",
     "模板下载后保存在您选择的位置；客户端会记住保存位置，再次下载同一模板时会直接打开本地文件。"},
    {"会员",
     "开通VIP会员后，会员期内全站VIP模板免费下载。可在客户端右上角头像菜单中选择“开通VIP”。"},
    {"VIP",
     "开通VIP会员后，会员期内全站VIP模板免费下载。可在客户端右上角头像菜单中选择“开通VIP”。"},
    {"积分", "新用户注册即送20积分，绑定邀请码双方各得10积分；每个VIP模板可用10积分下载。"},
    {"发票", "如需开具发票，请留下订单号与邮箱，客服将在1个工作日内处理。"},
    {"退款", "虚拟商品开通后原则上不支持退款；如有重复支付，请提供订单号，我们会为您核实处理。"},
    {"登录", "支持手机验证码、微信和QQ登录。收不到验证码时，请确认手机号正确并稍后重试。"},
    {"打不开", "模板为Office 2007及以上格式（pptx/docx/xlsx），请使用较新版本的Office或WPS打开。"},
};

// Only "content" must be a string. A missing "contact" or "type" reads as an empty string. A body
// that is not a JSON object gets a JSON 400.
void Feedback(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto body = ParseJson(req.body);
    if (!body || !body->isObject() || !(*body)["content"].isString()) {
        ReplyBadRequest(res, ErrorStyle::Json, "请填写反馈内容");
        return;
    }
    std::string content = (*body)["content"].asString();
    std::string contact = (*body)["contact"].asString();
    std::string kind = (*body)["type"].asString();
    // Limits are in bytes: content 1 to 4000, contact up to 200, type up to 40. Breaking a limit
    // is answered in the envelope with code 0 rather than through ReplyBadRequest.
    if (content.empty() || content.size() > kMaxFeedbackBytes || contact.size() > 200 ||
        kind.size() > 40) {
        ReplyEnvelope(res, 0, "反馈内容需在1到1000字之间");
        return;
    }
    Json::Value record(Json::objectValue);
    record["time"] = FormatTime(NowSeconds());
    record["type"] = kind;
    record["content"] = content;
    record["contact"] = contact;
    // appid comes from the query string, not the JSON body, and is empty when absent.
    record["appid"] = Param(req, "appid").value_or("");
    AppendJournal(ctx.journalDir() / "feedback.jsonl", record);
    Console::Line("feedback: received " + std::to_string(content.size()) + " bytes (" + kind + ")");
    ReplyEnvelope(res, 1, "感谢您的反馈，我们会尽快处理");
}

// Answers a question of 1 to 2000 bytes from kAnswers without storing anything.
void Ask(const httplib::Request& req, httplib::Response& res) {
    auto body = ParseJson(req.body);
    if (!body || !body->isObject() || !(*body)["question"].isString() ||
        (*body)["question"].asString().empty() || (*body)["question"].asString().size() > 2000) {
        ReplyBadRequest(res, ErrorStyle::Json, "请输入您的问题");
        return;
    }
    std::string question = (*body)["question"].asString();
    std::string answer = "您好，您的问题已记录，人工客服将在工作时间（9:00-21:00）尽快回复您。";
    // The first matching entry in table order wins. A question containing both 下载 and 会员 therefore
    // gets the download answer, and one with both 会员 and VIP gets the 会员 entry. A question
    // matching no keyword keeps the default reply.
    for (const auto& a : kAnswers) {
        if (question.find(a.keyword) != std::string::npos) {
            answer = a.text;
            break;
        }
    }
    Json::Value data(Json::objectValue);
    data["answer"] = answer;
    ReplyEnvelope(res, 1, "ok", data);
}

}  // namespace

// The appid query parameter is HTML-escaped before it is placed into the page.
void MountFeedbackRole(httplib::Server& server, StoreContext& ctx) {
    ConfigureServer(server, "feedback", ErrorStyle::Html);
    server.Get("/msg/", [](const httplib::Request& req, httplib::Response& res) {
        ReplyHtml(res, RenderAsset("html/feedback.html",
                                   {{"APPID", HtmlEscape(Param(req, "appid").value_or(""))}}));
    });
    server.Post("/msg/submit",
                [&ctx](const httplib::Request& q, httplib::Response& r) { Feedback(ctx, q, r); });
    // Static files come from ServeStatic, so the same css/, js/ and img/ restriction applies here.
    server.Get("/static/(.+)", [](const httplib::Request& q, httplib::Response& r) {
        ServeStatic(q.matches[1], r);
    });
}

// Needs no store state; the page and its answers are fixed.
void MountServiceRole(httplib::Server& server, StoreContext&) {
    ConfigureServer(server, "service", ErrorStyle::Html);
    server.Get("/swordfish.html", [](const httplib::Request&, httplib::Response& res) {
        ReplyHtml(res, RenderAsset("html/service.html", {}));
    });
    server.Post("/swordfish/ask",
                [](const httplib::Request& q, httplib::Response& r) { Ask(q, r); });
    server.Get("/static/(.+)", [](const httplib::Request& q, httplib::Response& r) {
        ServeStatic(q.matches[1], r);
    });
}

}  // namespace lumat::devstore
