#pragma once
// What the shop flows show: package, plan and lease labels, which leases can
// be renewed, and the texts of the purchase and renewal confirmations.

#include <cstdint>
#include <string>
#include <vector>

#include "service/account_records.h"
#include "app/service_calls/lease_functions.h"
#include "app/service_calls/payment_calls.h"

namespace velmora::app {

struct ShellState;

// The name (else "套餐#" and the id), " · ￥<lowest price> 起" when a plan
// can be bought, " · 可售 <n>" when some are left.
std::wstring PackageMenuText(const PackageRecord& package);
// The remark, else "云手机" and the cloud number; " · 到期 <end>" as sent.
std::wstring LeaseMenuText(const LeaseRecord& lease);

// Enabled, not sold out (a negative count means unlimited) and with a plan
// that can be bought; in list order.
std::vector<PackageRecord> PurchasablePackages(const std::vector<PackageRecord>& packages);

// Some "authorize" transfer record names the lease, whatever its direction.
bool HasAuthorizeRecordForLease(const ShellState& state, std::int64_t lease_id);
// Active, not lent to this account, and with a plan to renew with.
std::vector<LeaseRecord> RenewableLeases(const ShellState& state);

std::wstring PurchaseConfirmText(const PackageRecord& package, const PlanOption& option);
// The subject (else "购买订单已创建。") and the question whether to open the
// payment page.
std::wstring PurchaseOpenPageText(const PaymentOrder& order);

std::wstring RenewalConfirmText(const LeaseRecord& lease, const std::string& plan);

}  // namespace velmora::app
