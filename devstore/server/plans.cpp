/*
 * Holds the fixed list of plans and applies a paid plan to a user. FindPlan looks a plan up by id.
 * GrantPlan adds its points and moves the VIP stop time. CompleteOrder ties both to an order's
 * state. NewOrderNumber builds numbers from local time and the store's counter.
 */
#include "devstore/server/plans.h"

#include <cstdio>
#include <ctime>

namespace lumat::devstore {

namespace {

// 2099-12-31 23:59:59 UTC: the stop time a lifetime membership is given.
constexpr int64_t kLifetimeStop = 4102444799LL;

}  // namespace

const std::vector<Plan>& Plans() {
    // A function-local static, built once on the first call, so the pointers FindPlan returns stay
    // valid for the rest of the program.
    static const std::vector<Plan> plans = {
        {"vip_month", "月度VIP", "30天内VIP模板免费下载", 2900, 3900, 30, false, 0, false},
        {"vip_year", "年度VIP", "365天内VIP模板免费下载，每天仅需0.27元", 9900, 29900, 365, false,
         0, true},
        {"vip_life", "终身VIP", "一次开通，永久免费下载全站模板", 19900, 59900, 0, true, 0, false},
        {"points_100", "100积分", "按需下载，每个VIP模板10积分", 1000, 1000, 0, false, 100, false},
    };
    return plans;
}

const Plan* FindPlan(const std::string& id) {
    for (const auto& plan : Plans())
        if (id == plan.id)
            return &plan;
    return nullptr;
}

void GrantPlan(User& user, const Plan& plan, int64_t now) {
    if (plan.points > 0)
        user.points += plan.points;
    // Point packs stop here, after their points.
    if (plan.days == 0 && !plan.lifetime)
        return;
    // An absent or lapsed membership restarts from now. A running one keeps its start and grows
    // from its stop: with 10 days left, vip_month leaves 40.
    if (!IsVip(user, now)) {
        user.vipStart = now;
        user.vipStop = now;
    }
    user.vipStop = plan.lifetime ? kLifetimeStop : user.vipStop + plan.days * 24LL * 3600;
}

bool CompleteOrder(StoreData& data, Order& order, int64_t now) {
    if (order.status != "created")
        return false;
    const Plan* plan = FindPlan(order.plan);
    User* user = data.FindUser(order.userRecordId);
    if (!plan || !user)
        return false;
    GrantPlan(*user, *plan, now);
    order.status = "paid";
    order.paid = now;
    return true;
}

std::string NewOrderNumber(StoreData& data, int64_t now) {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    // Only the counter's last four digits are used, so two orders in the same second can share a
    // number once the counter has moved on by 10000.
    std::snprintf(text, sizeof text, "LM%04d%02d%02d%02d%02d%02d%04lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(data.nextOrder++ % 10000));
    return text;
}

}  // namespace lumat::devstore
