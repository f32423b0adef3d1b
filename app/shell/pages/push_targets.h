#pragma once
// The rented devices a cloud-drive upload or push goes to. They follow the
// device page's selection: every ticked device with an active lease, or,
// with nothing ticked, the primary device when it has one. Computed afresh
// from the shell state on every call.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::app {

struct ShellState;

struct PushTarget {
  std::int64_t device_id = 0;
  std::wstring label;          // DeviceDisplayName
  std::wstring cloud_no_text;  // DeviceCloudNoText
};

bool DeviceHasActiveLease(const ShellState& state, std::int64_t device_id);
bool HasSelectedDevices(const ShellState& state);
std::vector<PushTarget> CollectPushTargets(const ShellState& state);
int CountPushTargets(const ShellState& state);
// Ticked devices of the list without an active lease.
int CountSelectedDevicesWithoutLease(const ShellState& state);

// The cloud-drive page's texts that follow the targets.
struct CloudDiskTargetTexts {
  std::wstring transfer_hint;  // under the upload card's title
  std::wstring panel_title;
  std::wstring panel_hint;
  std::wstring panel_empty;
  std::wstring panel_skipped;
  std::wstring upload_button;
  std::wstring push_button;
  std::wstring delete_button;
  std::wstring choose_devices_button;
};
CloudDiskTargetTexts BuildCloudDiskTargetTexts(const ShellState& state);

// The skipped text, then "另有 N 台待推送" when fewer tiles than targets are
// shown, joined by "  ·  ".
std::wstring BuildPushTargetSummaryLine(const std::wstring& skipped_text, int shown, int total);

// "云手机" and the cloud number without a label; else the label, with the
// cloud number in brackets when it says something the label does not.
std::wstring PushTargetFailureLabel(const PushTarget& target);

}  // namespace velmora::app
