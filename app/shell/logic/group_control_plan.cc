#include "app/shell/logic/group_control_plan.h"

#include <algorithm>

#include "app/shell/logic/device_selection.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

bool IsMarked(const std::unordered_map<std::int64_t, bool>& modes, std::int64_t id) {
  const auto it = modes.find(id);
  return it != modes.end() && it->second;
}

}  // namespace

ThumbnailFrameMode ThumbnailFrameModeOf(const ShellPreferences& prefs, std::int64_t device_id) {
  if (device_id <= 0) return kFrameModeAuto;
  if (IsMarked(prefs.landscape_thumbnail_modes, device_id)) return kFrameModeLandscape;
  if (IsMarked(prefs.portrait_thumbnail_modes, device_id)) return kFrameModePortrait;
  return kFrameModeAuto;
}

std::optional<ThumbnailFrameMode> CommonThumbnailFrameMode(const ShellPreferences& prefs,
                                                           const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::nullopt;
  const ThumbnailFrameMode first = ThumbnailFrameModeOf(prefs, ids.front());
  for (const std::int64_t id : ids) {
    if (ThumbnailFrameModeOf(prefs, id) != first) return std::nullopt;
  }
  return first;
}

void ApplyThumbnailFrameMode(ShellPreferences& prefs, const std::vector<std::int64_t>& ids,
                             ThumbnailFrameMode mode) {
  for (const std::int64_t id : ids) {
    if (id < 1) continue;
    prefs.landscape_thumbnail_modes.erase(id);
    prefs.portrait_thumbnail_modes.erase(id);
    if (mode == kFrameModePortrait) prefs.portrait_thumbnail_modes[id] = true;
    if (mode == kFrameModeLandscape) prefs.landscape_thumbnail_modes[id] = true;
  }
}

std::wstring BuildRotationStatusText(ThumbnailFrameMode mode, std::size_t count) {
  const wchar_t* name = mode == kFrameModePortrait    ? L"手动竖屏 9:16。"
                        : mode == kFrameModeLandscape ? L"手动横屏 16:9。"
                                                      : L"自动跟随推流。";
  return L"已将 " + std::to_wstring(count) + L" 台设备缩略图旋转切换为" + name;
}

std::wstring BuildBatchResultStatus(const AdbCommand& command, const AdbRunSummary& summary) {
  std::wstring text = command.name.empty() ? L"批量命令已执行：" : command.name + L"：";
  text += L"成功 " + std::to_wstring(summary.success) + L"/" +
          std::to_wstring(std::max(summary.total, summary.success));
  if (summary.failed > 0) text += L"，失败 " + std::to_wstring(summary.failed);
  return text;
}

std::wstring BuildBatchResultDetails(const AdbRunSummary& summary) {
  std::wstring text = L"总计 " + std::to_wstring(std::max(summary.total, summary.success + summary.failed)) +
                      L" 台\n成功 " + std::to_wstring(summary.success) + L" 台";
  if (summary.failed > 0) text += L"\n失败 " + std::to_wstring(summary.failed) + L" 台";
  int listed = 0;
  for (const AdbCommandResult& result : summary.results) {
    if (listed >= 5) break;
    if (result.ok || result.error.empty()) continue;
    if (listed == 0) text += L"\n\n失败设备：";
    const std::wstring label =
        result.cloud_no.empty() ? L"设备ID " + std::to_wstring(result.device_id) : L"设备 " + result.cloud_no;
    text += L"\n- " + label + L"： " + result.error;
    ++listed;
  }
  if (listed < summary.failed) text += L"\n- 其余 " + std::to_wstring(summary.failed - listed) + L" 台执行失败";
  return text;
}

std::vector<std::int64_t> CollectLeasedSelectedDeviceIds(const ShellState& state, int* skipped) {
  std::vector<std::int64_t> leased;
  int missing = 0;
  for (const std::int64_t id : SelectedDeviceIds(state)) {
    if (FindActiveLeaseForDevice(&state, id) != nullptr) {
      leased.push_back(id);
    } else {
      ++missing;
    }
  }
  if (skipped != nullptr) *skipped = missing;
  return leased;
}

std::int64_t PrimaryDeviceId(const ShellState& state) { return DeviceIdAt(state, state.primary_index); }

void MoveDeviceIdToFront(std::vector<std::int64_t>& ids, std::int64_t id) {
  if (id < 1) return;
  const auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end() || it == ids.begin()) return;
  std::rotate(ids.begin(), it, it + 1);
}

std::wstring GroupControlStatusText(std::size_t count, int skipped) {
  if (count <= 1) return skipped > 0 ? L"已忽略未租赁设备，正在打开控制窗口..." : L"正在打开控制窗口...";
  std::wstring text = L"正在打开同步控制，副设备 " + std::to_wstring(count - 1) + L" 台...";
  if (skipped > 0) text += L" 已忽略 " + std::to_wstring(skipped) + L" 台未租赁设备。";
  return text;
}

}  // namespace velmora::app
