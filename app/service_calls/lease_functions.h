#pragma once
// Pure functions over the account records: server timestamps, active
// leases, remaining time, card badges, plan labels, prices and renewal
// choices. Those that need the present time read the wall clock each call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/account_records.h"

namespace velmora::app {
struct ShellState;
}

namespace velmora {

struct LeaseBadge {
  std::int32_t kind = 0;  // 0 none, 1 renewal, 2 authorisation
  std::wstring text;      // "续费" or "授权"
  bool renew_prompt = false;
};

struct PlanOption {
  std::string plan;    // plan key
  std::wstring label;  // for example 1天（￥12.50）
  double price = 0;    // yuan
};

// Milliseconds since the epoch of a service timestamp: YYYY-MM-DD, then
// optionally "T" or a blank and HH:MM[:SS[.fraction]], then optionally "Z" or
// an offset ±HH[[:]MM]. Without a zone the service's own UTC+8 is meant.
std::optional<std::int64_t> ParseServerTimestampMs(std::string text);
std::optional<std::int64_t> ParseServerTimestampMsBody(std::string text);

// Two decimals, rounded half away from zero, minus sign kept: 12.50, -0.50.
std::wstring FormatYuanAmount(double yuan);

double PackagePriceForPlan(const PackageRecord& package, std::string_view plan);
bool PackageSupportsPlan(const PackageRecord& package, std::string_view plan);
std::int32_t FindDeviceIndexById(const ShellAccountData& account, std::int64_t device_id);
bool IsLeaseActive(const LeaseRecord& lease);
// The active lease of the device with the largest id, or null.
const LeaseRecord* FindActiveLeaseForDevice(const app::ShellState* state, std::int64_t device_id);
// "未租赁", "已到期", "剩余 H时M分钟" or "剩余 D天H时".
std::wstring FormatLeaseRemaining(const LeaseRecord& lease);
std::wstring PlanLabel(std::string_view plan);
LeaseBadge LeaseBadgeForDevice(const app::ShellState* state, std::int64_t device_id);
// The plans of a package that can be bought, hour to year, each with a
// price above 0, labelled like 30天（￥29.90）.
std::vector<PlanOption> BuildPackagePlanOptions(const PackageRecord& package);
// The same for the package a lease carries; empty without one.
std::vector<PlanOption> BuildRenewPlanOptions(const LeaseRecord& lease);

}  // namespace velmora
