#include "app/shell/pages/push_targets.h"

#include "app/shell/pages/device_texts.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

std::wstring Count(int n) { return std::to_wstring(n); }

}  // namespace

bool DeviceHasActiveLease(const ShellState& state, std::int64_t device_id) {
  return device_id > 0 && FindActiveLeaseForDevice(&state, device_id) != nullptr;
}

bool HasSelectedDevices(const ShellState& state) { return !state.selected_ids.empty(); }

std::vector<PushTarget> CollectPushTargets(const ShellState& state) {
  std::vector<PushTarget> targets;
  const std::vector<DeviceRecord>& devices = state.account.devices;
  auto add = [&](const DeviceRecord& device) {
    if (DeviceHasActiveLease(state, device.id)) {
      targets.push_back({device.id, DeviceDisplayName(device), DeviceCloudNoText(device)});
    }
  };
  if (!state.selected_ids.empty()) {
    targets.reserve(state.selected_ids.size());
    for (const DeviceRecord& device : devices) {
      if (state.selected_ids.count(device.id) != 0) add(device);
    }
  } else if (state.primary_index >= 0 && static_cast<std::size_t>(state.primary_index) < devices.size()) {
    add(devices[static_cast<std::size_t>(state.primary_index)]);
  }
  return targets;
}

int CountPushTargets(const ShellState& state) { return static_cast<int>(CollectPushTargets(state).size()); }

int CountSelectedDevicesWithoutLease(const ShellState& state) {
  if (state.selected_ids.empty()) return 0;
  int count = 0;
  for (const DeviceRecord& device : state.account.devices) {
    if (state.selected_ids.count(device.id) != 0 && !DeviceHasActiveLease(state, device.id)) ++count;
  }
  return count;
}

CloudDiskTargetTexts BuildCloudDiskTargetTexts(const ShellState& state) {
  // The selection counts every ticked id, also of devices no longer listed.
  const int selected = static_cast<int>(state.selected_ids.size());
  const int pushable = CountPushTargets(state);
  const int skipped = CountSelectedDevicesWithoutLease(state);
  CloudDiskTargetTexts texts;
  if (selected < 1 && pushable < 1) {
    texts.transfer_hint = L"建议先在云机页勾选在租设备，再回到云盘执行上传和推送。";
    texts.panel_hint = L"回到云机页勾选设备后会显示在这里";
  } else if (selected < 1) {
    texts.transfer_hint = L"当前会推送到主选中的在租设备；在云机页开启多选后可批量推送。";
    texts.panel_hint = L"当前跟随主选中的在租设备";
  } else if (pushable < 1) {
    texts.transfer_hint = L"已勾选 " + Count(selected) + L" 台设备，但都不在租，暂时无法推送。";
    texts.panel_hint = L"已勾选 " + Count(selected) + L" 台，当前暂无可推送设备";
  } else if (skipped > 0) {
    texts.transfer_hint = L"已勾选 " + Count(selected) + L" 台设备，其中 " + Count(pushable) + L" 台可推送，" +
                          Count(skipped) + L" 台未在租会自动跳过。";
    texts.panel_hint = L"已勾选 " + Count(selected) + L" 台，可推送 " + Count(pushable) + L" 台";
  } else {
    texts.transfer_hint = L"当前会推送到已勾选的 " + Count(pushable) + L" 台在租设备。";
    texts.panel_hint = L"当前会推送到已勾选的 " + Count(pushable) + L" 台设备";
  }
  texts.panel_title = L"已选目标设备";
  texts.panel_empty = selected < 1 ? L"去云机页勾选设备，这里会显示待推送的目标列表。"
                                   : L"当前勾选的设备都不在租，请回到云机页调整后再推送。";
  if (skipped > 0) texts.panel_skipped = L"未在租设备 " + Count(skipped) + L" 台已自动跳过";
  texts.upload_button = pushable > 0 ? L"上传并推送" : L"上传到云盘";
  texts.push_button = pushable > 1 ? L"批量推送" : L"推送";
  texts.delete_button = L"删除";
  texts.choose_devices_button = L"去选择设备";
  return texts;
}

std::wstring BuildPushTargetSummaryLine(const std::wstring& skipped_text, int shown, int total) {
  std::wstring line = skipped_text;
  if (shown < total) {
    if (!line.empty()) line += L"  ·  ";
    line += L"另有 " + Count(total - shown) + L" 台待推送";
  }
  return line;
}

std::wstring PushTargetFailureLabel(const PushTarget& target) {
  if (target.label.empty()) return L"云手机" + target.cloud_no_text;
  if (!target.cloud_no_text.empty() && target.cloud_no_text != target.label) {
    return target.label + L" (" + target.cloud_no_text + L")";
  }
  return target.label;
}

}  // namespace velmora::app
