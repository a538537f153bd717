// The client web server (plain HTTP): the store's pages in the client's tabs, the login
// hand-over pages that set and clear the login cookie, the payment pages, the template
// files with their thumbnails, and the small JSON calls the pages make.

#include <chrono>
#include <regex>
#include <thread>

#include "devstore/server/assets.h"
#include "devstore/server/http_util.h"
#include "devstore/server/plans.h"
#include "devstore/server/roles.h"
#include "devstore/server/thumbs.h"
#include "devstore/server/toolbox_package.h"

namespace lumat::devstore {

namespace {

// Used both to read the login from the Cookie header and to set and clear it.
constexpr char kCookieName[] = "lumat_token";
constexpr ErrorStyle kPageStyle = ErrorStyle::Html;
constexpr ErrorStyle kCallStyle = ErrorStyle::Json;
// Codes of the pages' own calls beside the envelope's 1 and 0.
constexpr int kNeedLogin = -1;
// Sent by Download when a VIP template can be had neither through membership nor through points.
constexpr int kNeedPay = -2;

// Fills the placeholders of category.html. The key becomes CAT, which the page can hand back as
// the templates call's cat parameter.
struct CategoryPage {
    const char* path;
    const char* key;
    const char* name;
    const char* headline;
    const char* subline;
};

// MountWebRole registers each path as a GET route. The handlers hold references into this array,
// which lives for the whole program.
const CategoryPage kCategoryPages[] = {
    {"/ppt.html", "ppt", "PPT模板", "专业PPT模板，让汇报更出彩",
     "工作汇报 · 商业计划 · 教育培训 · 毕业答辩，一键下载即可编辑"},
    {"/word.html", "word", "WORD模板", "实用Word文档，办公写作更轻松",
     "简历、公文、报告、策划、教案，格式规范开箱即用"},
    {"/excel.html", "excel", "EXCEL表格", "高效Excel表格，数据处理更简单",
     "财务、人事、销售、项目管理，公式已内置自动计算"},
    {"/contract.html", "contract", "合同模板", "规范合同范本，签约更安心",
     "租赁、劳动、买卖、服务、合作协议，条款完整可直接修改"},
    {"/list__1069__.html", "ad", "广告设计", "创意广告设计，宣传物料一站搞定",
     "海报、宣传单、易拉宝、邀请函、名片、菜单"},
};

// Tokens go into a cookie header: only the characters our tokens and openids use.
bool IsTokenText(const std::string& token) {
    // An absent cookie yields an empty token and is refused here, before any state is read.
    if (token.empty() || token.size() > 2048)
        return false;
    for (char c : token)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

// Walks the header pair by pair, skipping spaces and semicolons, and returns the value of the
// first pair that begins with "lumat_token=". For "a=1; lumat_token=abc; b=2" it returns "abc". A
// pair named "xlumat_token" does not match, because the prefix must start the pair.
std::string CookieToken(const httplib::Request& req) {
    std::string header = req.get_header_value("Cookie");
    std::string prefix = std::string(kCookieName) + "=";
    size_t pos = 0;
    while (pos < header.size()) {
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
        size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        if (header.compare(pos, prefix.size(), prefix) == 0)
            return header.substr(pos + prefix.size(), end - pos - prefix.size());
        // For the last pair, end equals the header size, so pos passes the end and the loop stops.
        pos = end + 1;
    }
    return {};
}

// The signed-in user of a page call, or 0.
int CookieUser(StoreContext& ctx, const httplib::Request& req) {
    // Any TokenCheck status other than Ok yields 0, as does a token with characters outside
    // IsTokenText's set.
    std::string token = CookieToken(req);
    if (!IsTokenText(token))
        return 0;
    TokenCheck check =
        ctx.state.Read([&](const StoreData& d) { return CheckToken(d, token, NowSeconds()); });
    return check.status == TokenStatus::Ok ? check.userRecordId : 0;
}

// "thumb" is a path relative to this site. "file" is a full address on the store URL. size_mb
// truncates: 157286400 bytes give 150, and a small template with largeBytes 0 gives 0.
Json::Value TemplateJson(const StoreContext& ctx, const Template& t) {
    Json::Value v(Json::objectValue);
    v["id"] = t.id;
    v["title"] = t.title;
    v["sub"] = t.sub;
    v["cat"] = CategoryKey(t.category);
    v["ext"] = t.ext;
    v["vip"] = t.vip;
    v["downloads"] = t.downloads;
    v["pages"] = t.pages;
    v["thumb"] = t.ThumbPath();
    v["file"] = ctx.urls.store + t.FilePath();
    v["size_mb"] = Json::UInt64(t.largeBytes >> 20);
    return v;
}

void ServeCategory(const CategoryPage& page, httplib::Response& res) {
    ReplyHtml(res, RenderAsset("html/category.html", {{"CAT", page.key},
                                                      {"CAT_NAME", page.name},
                                                      {"HEADLINE", page.headline},
                                                      {"SUBLINE", page.subline}}));
}

// cat defaults to "all", and an unknown key is a JSON 400. The keyword is a case-sensitive byte
// substring of title or sub, and results keep the catalog's order.
void Templates(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    std::string cat = Param(req, "cat").value_or("all");
    std::string keyword = Param(req, "kw").value_or("");
    Category category{};
    if (cat != "all" && !CategoryFromKey(cat, category)) {
        ReplyBadRequest(res, kCallStyle, "未知的分类 " + cat);
        return;
    }
    Json::Value list(Json::arrayValue);
    for (const auto& t : ctx.catalog.all()) {
        if (cat != "all" && t.category != category)
            continue;
        if (!keyword.empty() && t.title.find(keyword) == std::string::npos &&
            t.sub.find(keyword) == std::string::npos)
            continue;
        list.append(TemplateJson(ctx, t));
    }
    ReplyEnvelope(res, 1, "ok", list);
}

// Always answers with code 1. logged_in is false when there is no valid cookie or when the
// cookie's user no longer exists.
void Me(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    int id = CookieUser(ctx, req);
    int64_t now = NowSeconds();
    Json::Value data = ctx.state.Read([&](const StoreData& d) {
        Json::Value v(Json::objectValue);
        const User* u = id ? d.FindUser(id) : nullptr;
        v["logged_in"] = u != nullptr;
        if (!u)
            return v;
        v["id"] = u->id;
        v["nickname"] = DisplayName(*u);
        v["level"] = LevelText(*u, now);
        v["vip"] = IsVip(*u, now);
        // vip_stop is empty for a user who is not VIP at this moment, even if an old stop time is
        // recorded.
        v["vip_stop"] = IsVip(*u, now) ? FormatTime(u->vipStop) : "";
        v["points"] = u->points;
        v["avatar"] = "/avatar/" + std::to_string(u->id) + ".png";
        Json::Value favorites(Json::arrayValue);
        for (int f : u->favorites) favorites.append(f);
        v["favorites"] = favorites;
        return v;
    });
    ReplyEnvelope(res, 1, "ok", data);
}

// A download asked for by a page: checks the login and the right to the template, records
// it, and answers with the file address the page hands to the client.
void Download(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto id = RequireInt(req, res, kCallStyle, "id", 1, 99999999);
    if (!id)
        return;
    const Template* t = ctx.catalog.Find(static_cast<int>(*id));
    if (!t) {
        ReplyEnvelope(res, 0, "模板不存在或已下架", Json::Value(Json::objectValue), 404);
        return;
    }
    // The template is checked before the login, so an unknown id gets the 404 even when signed
    // out.
    int user = CookieUser(ctx, req);
    if (user == 0) {
        ReplyEnvelope(res, kNeedLogin, "登录后即可下载");
        return;
    }
    int64_t now = NowSeconds();
    // The charge check, the deduction and the history update all happen in one Write call on the
    // store state.
    std::pair<int, std::string> outcome =
        ctx.state.Write([&](StoreData& d) -> std::pair<int, std::string> {
            User* u = d.FindUser(user);
            if (!u)
                return {kNeedLogin, "登录后即可下载"};
            // A template already in the user's history is free again. A user whose VIP has lapsed
            // can re-download a VIP template they fetched earlier without spending points.
            bool before = std::any_of(u->downloads.begin(), u->downloads.end(),
                                      [&](const DownloadRecord& r) { return r.docId == t->id; });
            std::string note = "开始下载";
            // A charge applies only to VIP templates, for users who are not VIP and have not
            // downloaded the template before.
            if (t->vip && !IsVip(*u, now) && !before) {
                if (u->points < kVipTemplatePoints)
                    return {kNeedPay, "VIP模板需开通会员，或使用" +
                                          std::to_string(kVipTemplatePoints) + "积分下载"};
                u->points -= kVipTemplatePoints;
                note = "已扣除" + std::to_string(kVipTemplatePoints) + "积分";
            }
            // Removing any earlier record before appending keeps each template once, ordered
            // oldest to newest. UserList relies on this order.
            std::erase_if(u->downloads, [&](const DownloadRecord& r) { return r.docId == t->id; });
            u->downloads.push_back({t->id, now});
            // The trim drops the oldest records from the front. With kMaxDownloadsKept + 1
            // entries, the first one is erased.
            if (u->downloads.size() > kMaxDownloadsKept)
                u->downloads.erase(u->downloads.begin(),
                                   u->downloads.begin() +
                                       static_cast<long>(u->downloads.size() - kMaxDownloadsKept));
            return {1, note};
        });
    // kNeedLogin here means the user vanished between the cookie check and the write. kNeedPay
    // means the points fell short.
    if (outcome.first != 1) {
        ReplyEnvelope(res, outcome.first, outcome.second);
        return;
    }
    Json::Value data(Json::objectValue);
    data["url"] = ctx.urls.store + t->FilePath();
    data["title"] = t->title;
    data["id"] = t->id;
    ReplyEnvelope(res, 1, outcome.second, data);
}

void Favorite(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto id = RequireInt(req, res, kCallStyle, "id", 1, 99999999);
    // "on" is read only after a valid id, so a bad request gets exactly one error reply.
    auto on = id ? RequireInt(req, res, kCallStyle, "on", 0, 1) : std::nullopt;
    if (!on)
        return;
    if (!ctx.catalog.Find(static_cast<int>(*id))) {
        ReplyEnvelope(res, 0, "模板不存在或已下架", Json::Value(Json::objectValue), 404);
        return;
    }
    int user = CookieUser(ctx, req);
    if (user == 0) {
        ReplyEnvelope(res, kNeedLogin, "登录后即可收藏");
        return;
    }
    ctx.state.Write([&](StoreData& d) {
        User* u = d.FindUser(user);
        if (!u)
            return;
        // Erasing before inserting at the front keeps favorites free of duplicates, newest first.
        // Favoriting a template again moves it to the front.
        std::erase(u->favorites, static_cast<int>(*id));
        if (*on)
            u->favorites.insert(u->favorites.begin(), static_cast<int>(*id));
    });
    Json::Value data(Json::objectValue);
    data["favorite"] = *on == 1;
    ReplyEnvelope(res, 1, *on ? "已加入收藏" : "已取消收藏", data);
}

// The signed-in user's favorites or downloads, newest first.
void UserList(StoreContext& ctx, const httplib::Request& req, httplib::Response& res,
              bool downloads) {
    int user = CookieUser(ctx, req);
    if (user == 0) {
        ReplyEnvelope(res, kNeedLogin, "请先登录");
        return;
    }
    Json::Value list = ctx.state.Read([&](const StoreData& d) {
        Json::Value out(Json::arrayValue);
        const User* u = d.FindUser(user);
        if (!u)
            return out;
        if (downloads) {
            // Downloads are stored oldest first, so they are read in reverse. Favorites are
            // already stored newest first.
            for (auto it = u->downloads.rbegin(); it != u->downloads.rend(); ++it) {
                // Templates no longer in the catalog are skipped in the reply, but their records
                // stay in the user's data.
                const Template* t = ctx.catalog.Find(it->docId);
                if (!t)
                    continue;
                Json::Value v = TemplateJson(ctx, *t);
                v["time"] = FormatTime(it->time);
                out.append(v);
            }
        } else {
            for (int id : u->favorites)
                if (const Template* t = ctx.catalog.Find(id))
                    out.append(TemplateJson(ctx, *t));
        }
        return out;
    });
    ReplyEnvelope(res, 1, "ok", list);
}

void WebLoginPage(httplib::Response& res, const std::string& message) {
    ReplyHtml(res, RenderAsset("html/weblogin.html", {{"MESSAGE", HtmlEscape(message)}}));
}

// The token arrives as the X-token query parameter. A token that fails IsTokenText is never looked
// up, so the check stays at its default and the cookie is cleared.
void RefreshWebLogin(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto token = RequireParam(req, res, kPageStyle, "X-token", true);
    if (!token)
        return;
    TokenCheck check{};
    if (IsTokenText(*token))
        check =
            ctx.state.Read([&](const StoreData& d) { return CheckToken(d, *token, NowSeconds()); });
    if (check.status != TokenStatus::Ok) {
        // The hidden view loads this page whatever the outcome; a 200 keeps the client's
        // lost-page screen away while the cookie is cleared.
        res.set_header("Set-Cookie",
                       std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
        WebLoginPage(res, "登录已失效，请在客户端重新登录");
        return;
    }
    // The token reaches the header only after it passed IsTokenText and CheckToken. Max-Age
    // 2592000 seconds is 30 days.
    res.set_header("Set-Cookie", std::string(kCookieName) + "=" + *token +
                                     "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
    WebLoginPage(res, "已登录");
}

// Only expires the cookie; the store's state is not touched here.
void Logout(httplib::Response& res) {
    res.set_header("Set-Cookie",
                   std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
    WebLoginPage(res, "已退出登录");
}

// Every query value is HTML-escaped before it enters the page. partner selects the pay360 page in
// place of pay.html.
void PayPage(StoreContext& ctx, const httplib::Request& req, httplib::Response& res, bool partner) {
    std::string userId = Param(req, "user_id").value_or("");
    std::string adid = Param(req, "adid").value_or("");
    std::string partnerId = Param(req, "partner_id").value_or("");
    ReplyHtml(res, RenderAsset(partner ? "html/pay360.html" : "html/pay.html",
                               {{"USER_ID", HtmlEscape(userId)},
                                {"ADID", HtmlEscape(adid)},
                                {"PARTNER", HtmlEscape(partnerId)},
                                {"AGREEMENT", HtmlEscape(ctx.urls.api + "/help/8.html")}}));
}

// A plan is marked VIP when it grants days or is lifetime. A plan with 0 days and no lifetime flag
// is not.
Json::Value PlanJson(const Plan& plan) {
    Json::Value v(Json::objectValue);
    v["id"] = plan.id;
    v["name"] = plan.name;
    v["description"] = plan.description;
    v["amount"] = plan.amount;
    v["original_amount"] = plan.originalAmount;
    v["recommended"] = plan.recommended;
    v["vip"] = plan.days > 0 || plan.lifetime;
    return v;
}

// The payment calls name the user through the user_id query parameter, not the login cookie. When
// this returns nullopt, the error reply is already written, so callers only return.
std::optional<int> PayUser(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto id = RequireInt(req, res, kCallStyle, "user_id", 1, 2147483647);
    if (!id)
        return std::nullopt;
    bool exists = ctx.state.Read(
        [&](const StoreData& d) { return d.FindUser(static_cast<int>(*id)) != nullptr; });
    if (!exists) {
        ReplyEnvelope(res, 0, "用户不存在，请重新登录", Json::Value(Json::objectValue), 404);
        return std::nullopt;
    }
    return static_cast<int>(*id);
}

// Reports the paying user's profile. user_id is the user's own userId field, while the avatar path
// uses the record id.
void PayUserInfo(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto id = PayUser(ctx, req, res);
    if (!id)
        return;
    int64_t now = NowSeconds();
    Json::Value data = ctx.state.Read([&](const StoreData& d) {
        const User* u = d.FindUser(*id);
        Json::Value v(Json::objectValue);
        v["nickname"] = DisplayName(*u);
        v["user_id"] = u->userId;
        v["level"] = LevelText(*u, now);
        v["vip"] = IsVip(*u, now);
        v["vip_stop"] = IsVip(*u, now) ? FormatTime(u->vipStop) : "";
        v["points"] = u->points;
        v["avatar"] = "/avatar/" + std::to_string(u->id) + ".png";
        return v;
    });
    ReplyEnvelope(res, 1, "ok", data);
}

void CreateOrder(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto user = PayUser(ctx, req, res);
    // The plan parameter is read only when the user was found, so one request never gets two error
    // replies.
    auto planId = user ? RequireParam(req, res, kCallStyle, "plan") : std::nullopt;
    if (!planId)
        return;
    const Plan* plan = FindPlan(*planId);
    std::string channel = Param(req, "channel").value_or("web");
    if (!plan || (channel != "web" && channel != "ly360")) {
        ReplyBadRequest(res, kCallStyle, "未知的套餐或支付渠道");
        return;
    }
    int64_t now = NowSeconds();
    // The order number is drawn inside the same write that stores the order. The amount comes from
    // the plan, never from the request.
    std::string orderNo = ctx.state.Write([&](StoreData& d) {
        Order order;
        order.orderNo = NewOrderNumber(d, now);
        order.userRecordId = *user;
        order.plan = plan->id;
        order.amount = plan->amount;
        order.channel = channel;
        order.status = "created";
        order.created = now;
        d.orders.push_back(order);
        return order.orderNo;
    });
    Json::Value data(Json::objectValue);
    data["order_no"] = orderNo;
    data["amount"] = plan->amount;
    data["plan"] = PlanJson(*plan);
    ReplyEnvelope(res, 1, "下单成功", data);
}

// With confirm false this only reports an order's status. With confirm true it first completes a
// web order that is still "created".
void OrderStatus(StoreContext& ctx, const httplib::Request& req, httplib::Response& res,
                 bool confirm) {
    auto orderNo = RequireParam(req, res, kCallStyle, "order_no");
    if (!orderNo)
        return;
    int64_t now = NowSeconds();
    std::pair<int, std::string> outcome =
        ctx.state.Write([&](StoreData& d) -> std::pair<int, std::string> {
            Order* order = d.FindOrder(*orderNo);
            if (!order)
                return {0, ""};
            // Only the store's own web orders are confirmed by the payment page; the partner's
            // orders are completed by its SDK.
            if (confirm && order->channel == "web" && order->status == "created")
                CompleteOrder(d, *order, now);
            return {1, order->status};
        });
    if (outcome.first != 1) {
        ReplyEnvelope(res, 0, "订单不存在", Json::Value(Json::objectValue), 404);
        return;
    }
    Json::Value data(Json::objectValue);
    data["status"] = outcome.second;
    // Any status other than "paid" is reported as waiting, including an order that is still
    // "created".
    ReplyEnvelope(res, 1, outcome.second == "paid" ? "支付成功" : "等待支付", data);
}

// Streams a large template at the configured rate; the transfer stops as soon as the
// client goes away (a cancelled download).
void ServeLarge(StoreContext& ctx, const Template& t, httplib::Response& res) {
    auto zip = ctx.files.Large(t);
    uint64_t rate = ctx.options.largeFileRate;
    // The clock starts when the response is prepared, not when the first chunk is sent.
    auto start =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // Pacing is measured from the first offset asked for. A transfer that begins at 10 MB is
    // therefore not treated as 10 MB behind schedule.
    auto firstOffset = std::make_shared<std::optional<size_t>>();
    res.set_content_provider(
        zip->size(), ContentTypeFor(t.FileName()),
        [zip, rate, start, firstOffset](size_t offset, size_t length, httplib::DataSink& sink) {
            if (!*firstOffset)
                *firstOffset = offset;
            constexpr size_t kChunk = 256 * 1024;
            // Each call sends at most 256 KiB, so the sleep below is recomputed at least that
            // often.
            std::string buffer(std::min(length, kChunk), '\0');
            size_t got = zip->Read(offset, buffer.data(), buffer.size());
            // A read of nothing ends the transfer.
            if (got == 0)
                return false;
            if (rate > 0) {
                // Each chunk is due at (offset − first offset) / rate seconds after the start. At
                // 1048576 bytes per second, the chunk at offset 5 MiB waits until 5 s have passed.
                // A rate of 0 sends without pause.
                double due =
                    static_cast<double>(offset - **firstOffset) / static_cast<double>(rate);
                auto dueAt =
                    *start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(due));
                std::this_thread::sleep_until(dueAt);
            }
            // The sink's result ends the transfer when the client has gone.
            return sink.write(buffer.data(), got);
        });
}

void ServeTemplateFile(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string cat = req.matches[1];
    // The route allows at most eight digits, so stoi always fits in an int.
    int id = std::stoi(req.matches[2]);
    // The name must be the template's own, so one file has one address.
    const std::string name = std::string(req.matches[2]) + "_" + std::string(req.matches[3]);
    const Template* t = ctx.catalog.Find(id);
    if (!t || cat != CategoryKey(t->category) || name != t->FileName()) {
        res.status = 404;
        return;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"" + t->FileName() + "\"");
    // Templates with largeBytes above 0 are streamed at the paced rate. Others are sent whole from
    // memory.
    if (t->largeBytes > 0) {
        ServeLarge(ctx, *t, res);
        return;
    }
    auto bytes = ctx.files.Small(*t);
    res.set_content(*bytes, ContentTypeFor(t->FileName()));
}

}  // namespace

// Only paths under css/, js/ or img/ are looked up; anything else gets a 404 without a lookup.
void ServeStatic(const std::string& path, httplib::Response& res) {
    const Asset* asset = nullptr;
    for (const char* folder : {"css/", "js/", "img/"})
        if (path.rfind(folder, 0) == 0)
            asset = FindAsset(path);
    if (!asset) {
        res.status = 404;
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::string(asset->text()), ContentTypeFor(path));
}

void MountWebRole(httplib::Server& server, StoreContext& ctx) {
    // Large template downloads hold a worker for their whole transfer; the pool leaves room
    // for pages and their calls beside several of them.
    ConfigureServer(server, "store", kPageStyle, 24);
    server.Get("/", [](const httplib::Request& req, httplib::Response& res) {
        std::string campaign = Param(req, "c").value_or("");
        // The campaign is placed into the page unescaped, so only up to 16 digits are kept.
        // "c=123" stays, while "c=12a" becomes empty.
        if (campaign.size() > 16 || campaign.find_first_not_of("0123456789") != std::string::npos)
            campaign.clear();
        ReplyHtml(res, RenderAsset("html/home.html", {{"CAMPAIGN", campaign}}));
    });
    for (const auto& page : kCategoryPages)
        server.Get(page.path, [&page](const httplib::Request&, httplib::Response& res) {
            ServeCategory(page, res);
        });
    server.Get("/client/index/lists/", [](const httplib::Request&, httplib::Response& res) {
        // The all-templates page uses key "all", which Templates accepts without a category
        // lookup.
        static const CategoryPage all{"", "all", "全部模板", "海量精品模板，总有一款适合你",
                                      "PPT · Word · Excel · 合同 · 广告设计，每日更新"};
        ServeCategory(all, res);
    });
    server.Get("/client/user/favorites.html", [](const httplib::Request&, httplib::Response& res) {
        ReplyHtml(res, RenderAsset("html/favorites.html", {}));
    });
    server.Get("/client/user/downloads.html", [](const httplib::Request&, httplib::Response& res) {
        ReplyHtml(res, RenderAsset("html/downloads.html", {}));
    });
    server.Get("/api/public_api/logout",
               [](const httplib::Request&, httplib::Response& res) { Logout(res); });
    server.Get("/api/user/refreshWebLogin",
               [&ctx](const httplib::Request& req, httplib::Response& res) {
                   RefreshWebLogin(ctx, req, res);
               });
    server.Get("/pay/index.html", [&ctx](const httplib::Request& req, httplib::Response& res) {
        PayPage(ctx, req, res, false);
    });
    server.Get("/client_pay_ly_360/index.html",
               [&ctx](const httplib::Request& req, httplib::Response& res) {
                   PayPage(ctx, req, res, true);
               });
    // The tool's name and description are HTML-escaped before they enter the page.
    server.Get("/tools/([a-z0-9-]+)\\.html",
               [](const httplib::Request& req, httplib::Response& res) {
                   const Tool* tool = FindTool(req.matches[1]);
                   if (!tool) {
                       res.status = 404;
                       return;
                   }
                   ReplyHtml(res, RenderAsset("html/tool.html",
                                              {{"NAME", HtmlEscape(tool->name)},
                                               {"DESCRIPTION", HtmlEscape(tool->description)}}));
               });

    server.Get("/static/(.+)", [](const httplib::Request& req, httplib::Response& res) {
        ServeStatic(req.matches[1], res);
    });
    server.Get("/thumb/([0-9]{1,8})\\.svg",
               [&ctx](const httplib::Request& req, httplib::Response& res) {
                   // The eight-digit limit keeps stoi in range. An id not in the catalog gets a
                   // 404.
                   const Template* t = ctx.catalog.Find(std::stoi(req.matches[1]));
                   if (!t) {
                       res.status = 404;
                       return;
                   }
                   res.set_header("Cache-Control", "max-age=3600");
                   res.set_content(ThumbnailSvg(*t), "image/svg+xml");
               });
    server.Get("/avatar/([0-9]{1,8})\\.png",
               [](const httplib::Request& req, httplib::Response& res) {
                   res.set_header("Cache-Control", "max-age=3600");
                   // An avatar is produced for any eight-digit id; no user is looked up.
                   res.set_content(AvatarPng(std::stoi(req.matches[1])), "image/png");
               });
    // The file route needs no login. Only the category, id and exact file name are checked against
    // the catalog.
    server.Get(
        "/down/(ppt|word|excel|contract|ad)/([0-9]{1,8})_([a-z0-9-]{1,80}\\.(?:pptx|docx|xlsx))",
        [&ctx](const httplib::Request& req, httplib::Response& res) {
            ServeTemplateFile(ctx, req, res);
        });

    server.Get(
        "/client/api/templates",
        [&ctx](const httplib::Request& req, httplib::Response& res) { Templates(ctx, req, res); });
    server.Get("/client/api/me",
               [&ctx](const httplib::Request& req, httplib::Response& res) { Me(ctx, req, res); });
    server.Post(
        "/client/api/download",
        [&ctx](const httplib::Request& req, httplib::Response& res) { Download(ctx, req, res); });
    server.Post(
        "/client/api/favorite",
        [&ctx](const httplib::Request& req, httplib::Response& res) { Favorite(ctx, req, res); });
    server.Get("/client/api/favorites",
               [&ctx](const httplib::Request& req, httplib::Response& res) {
                   UserList(ctx, req, res, false);
               });
    server.Get("/client/api/downloads",
               [&ctx](const httplib::Request& req, httplib::Response& res) {
                   UserList(ctx, req, res, true);
               });
    // The plan list needs no user and is built on each request.
    server.Get("/pay/api/plans", [](const httplib::Request&, httplib::Response& res) {
        Json::Value list(Json::arrayValue);
        for (const auto& plan : Plans()) list.append(PlanJson(plan));
        ReplyEnvelope(res, 1, "ok", list);
    });
    server.Get("/pay/api/user", [&ctx](const httplib::Request& req, httplib::Response& res) {
        PayUserInfo(ctx, req, res);
    });
    // POST on this path creates an order; GET on the same path reads one.
    server.Post("/pay/api/order", [&ctx](const httplib::Request& req, httplib::Response& res) {
        CreateOrder(ctx, req, res);
    });
    server.Get("/pay/api/order", [&ctx](const httplib::Request& req, httplib::Response& res) {
        OrderStatus(ctx, req, res, false);
    });
    // A payment page reports its success here, which completes a created web order.
    server.Post("/pay/api/confirm", [&ctx](const httplib::Request& req, httplib::Response& res) {
        OrderStatus(ctx, req, res, true);
    });
}

}  // namespace lumat::devstore
