#include "app/shell/logic/device_helpers.h"

#include <unordered_set>

#include "app/foundation/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "service/lease_functions.h"
#include "service/service_call.h"

namespace velmora::app {
namespace {

bool HasActiveLease(const ShellState& state, std::int64_t device_id) {
  return FindActiveLeaseForDevice(&state, device_id) != nullptr;
}

}  // namespace

std::wstring DeviceDisplayName(const DeviceRecord& device) {
  if (!device.remark.empty()) return Utf8ToWide(device.remark);
  if (!device.cloud_no.empty()) return L"云手机" + Utf8ToWide(device.cloud_no);
  return L"云手机";
}

std::wstring DeviceCloudNoText(const DeviceRecord& device) {
  return device.cloud_no.empty() ? L"未编号" : Utf8ToWide(device.cloud_no);
}

std::wstring DeviceGroupDisplayName(const DeviceRecord& device) {
  std::wstring name = TrimWide(Utf8ToWide(device.group_name));
  return name.empty() ? L"默认分组" : name;
}

std::vector<std::int64_t> CollectPushTargets(const ShellState& state) {
  std::vector<std::int64_t> targets;
  if (!state.selected_ids.empty()) {
    for (const DeviceRecord& device : state.account.devices) {
      if (state.selected_ids.count(device.id) != 0 && HasActiveLease(state, device.id)) {
        targets.push_back(device.id);
      }
    }
    return targets;
  }
  const auto& devices = state.account.devices;
  if (state.primary_index >= 0 && static_cast<std::size_t>(state.primary_index) < devices.size()) {
    const std::int64_t id = devices[static_cast<std::size_t>(state.primary_index)].id;
    if (HasActiveLease(state, id)) targets.push_back(id);
  }
  return targets;
}

int CountPushTargets(const ShellState& state) {
  return static_cast<int>(CollectPushTargets(state).size());
}

int CountSelectedDevicesWithoutLease(const ShellState& state) {
  int count = 0;
  for (const std::int64_t id : state.selected_ids) {
    if (!HasActiveLease(state, id)) ++count;
  }
  return count;
}

std::wstring FormatVersionCode(int code) {
  if (code <= 0) return L"0.00";
  const int minor = code % 100;
  return std::to_wstring(code / 100) + L"." + (minor < 10 ? L"0" : L"") + std::to_wstring(minor);
}

std::wstring VersionDisplayText(const std::wstring& name, int code) {
  const std::wstring formatted = FormatVersionCode(code);
  if (name.empty() || name == formatted) return formatted;
  return name + L"  ·  " + formatted;
}

}  // namespace velmora::app
