#pragma once
// The account's device groups, the plans on sale and the payment orders.

#include <string>
#include <vector>

#include "service/account_records.h"

namespace velmora::app {
struct ShellState;
}

namespace velmora {

// "默认分组" first, then the distinct trimmed names of the reply. `groups`
// is required; without it the call returns false at once.
bool ListDeviceGroups(const app::ShellState* state, std::vector<std::wstring>* groups, std::wstring* error);
bool ListPricingPackages(const app::ShellState* state, std::vector<PackageRecord>* packages, std::wstring* error);
bool ListPayOrders(const app::ShellState* state, std::vector<OrderRecord>* orders, std::wstring* error);

}  // namespace velmora
