#pragma once

// What the store sells: VIP periods and point packs, and what a paid order grants.

#include <cstdint>
#include <string>
#include <vector>

#include "devstore/server/store_state.h"

namespace lumat::devstore {

struct Plan {
    const char* id;
    const char* name;
    const char* description;
    int amount;  // fen
    int originalAmount;
    int days;  // VIP days; 0 for none
    bool lifetime;
    int points;
    bool recommended;
};

const std::vector<Plan>& Plans();
const Plan* FindPlan(const std::string& id);

// Extends the user's VIP period (from its current end when it is still running) or adds
// the plan's points.
void GrantPlan(User& user, const Plan& plan, int64_t now);

// Marks a created order paid and grants its plan to its user. False when the order is not
// in the created state or its user or plan is gone.
bool CompleteOrder(StoreData& data, Order& order, int64_t now);

// A new order number: date, time and a counter, as payment providers print them.
std::string NewOrderNumber(StoreData& data, int64_t now);

}  // namespace lumat::devstore
