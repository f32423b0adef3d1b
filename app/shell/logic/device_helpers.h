#pragma once
// Small texts and counts about devices that the dashboard, its painters and
// the feature pages share.

#include <cstdint>
#include <string>
#include <vector>

#include "service/account_records.h"

namespace velmora::app {

struct ShellState;

// The remark when it is not empty, else "云手机" and the cloud number.
std::wstring DeviceDisplayName(const DeviceRecord& device);
// The cloud number, "未编号" when it has none.
std::wstring DeviceCloudNoText(const DeviceRecord& device);
// The group name trimmed, "默认分组" when that leaves nothing.
std::wstring DeviceGroupDisplayName(const DeviceRecord& device);

// Where a cloud-drive push goes: the ticked devices with an active lease, in
// device-list order, when anything is ticked; else the primary device when
// it has an active lease; else nothing.
std::vector<std::int64_t> CollectPushTargets(const ShellState& state);
int CountPushTargets(const ShellState& state);
// Ticked devices that have no active lease.
int CountSelectedDevicesWithoutLease(const ShellState& state);

// code ÷ 100, ".", code mod 100 in two digits; "0.00" for 0 or less.
std::wstring FormatVersionCode(int code);
// The version line of the personal centre: the formatted code alone when the
// name is empty or the same, else the name, "  ·  " and the code.
std::wstring VersionDisplayText(const std::wstring& name, int code);

// The next id of a worker request: previous + 1, wrapping, never 0.
constexpr std::uint64_t NextRequestId(std::uint64_t previous) {
  return previous + 1 == 0 ? 1 : previous + 1;
}

}  // namespace velmora::app
