#include "app/shell/group_actions.h"

#include "app/shell/logic/device_selection.h"
#include "app/shell/logic/group_control_plan.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell/stream_windows.h"
#include "app/service_calls/adb_calls.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

constexpr int kBatchCommandBase = 0x7400;
constexpr int kRotationAuto = 0x7500;

// With nothing ticked: switch the select mode on with the flow's hint, or
// ask for a tick when it is on already. True when the flow must end.
bool RequireSelection(ShellWindow* window, ShellState* state, bool nothing_ticked, const wchar_t* hint) {
  if (!nothing_ticked) return false;
  if (state->multi_select) {
    state->status_text = L"请先勾选至少 1 台设备。";
  } else {
    ToggleMultiSelectMode(state);
    state->status_text = hint;
  }
  SyncShellControls(window, state);
  return true;
}

QPoint ToolbarAnchor(ShellWindow* window, const ShellState& state, std::size_t button) {
  const ShellRect& r = state.frame.toolbar_item_rects[button];
  return window->mapToGlobal(QPoint(r.left, r.bottom));
}

}  // namespace

bool ShowBatchCommandMenu(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return false;
  const std::vector<std::int64_t> ids = SelectedDeviceIds(*state);
  if (RequireSelection(window, state, ids.empty(), L"已进入选择模式，请先勾选设备，再执行批量命令。")) return true;
  std::vector<AdbCommand> commands;
  std::wstring error;
  if (!ListAdbCommands(state, ids, &commands, &error)) {
    ShowShellMessageBox(window, error.empty() ? L"批量命令加载失败。" : error, L"VYK云手机 批量命令",
                        ShellBoxIcon::kWarning);
    return true;
  }
  if (commands.empty()) {
    state->status_text = L"当前所选设备没有可用批量命令。";
    SyncShellControls(window, state);
    return true;
  }
  std::vector<ShellMenuItem> items;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    items.push_back({kBatchCommandBase + static_cast<int>(i), commands[i].name});
  }
  const QPoint anchor = ToolbarAnchor(window, *state, 5);
  const int chosen = RunPopupMenu(window, items, anchor.x(), anchor.y());
  if (chosen < kBatchCommandBase || chosen >= kBatchCommandBase + static_cast<int>(commands.size())) return true;
  const AdbCommand command = commands[static_cast<std::size_t>(chosen - kBatchCommandBase)];
  state->status_text = L"正在执行批量命令...";
  SyncShellControls(window, state);
  AdbRunSummary summary;
  if (RunAdbCommand(state, ids, command.id, &summary, &error)) {
    state->status_text = BuildBatchResultStatus(command, summary);
    SyncShellControls(window, state);
    ShowShellMessageBox(window, BuildBatchResultDetails(summary), command.name,
                        summary.failed <= 0 ? ShellBoxIcon::kInformation : ShellBoxIcon::kWarning);
  } else {
    ShowShellMessageBox(window, error.empty() ? L"批量命令执行失败。" : error, command.name, ShellBoxIcon::kWarning);
    state->status_text = L"批量命令执行失败。";
    SyncShellControls(window, state);
  }
  return true;
}

bool LaunchGroupControl(QWidget* widget, ShellState* state, const ShellChangedCallback& on_done) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return false;
  if (RequireSelection(window, state, SelectedDeviceCount(*state) < 1,
                       L"已进入选择模式，请先勾选设备，再启动同步控制。")) {
    return true;
  }
  int skipped = 0;
  std::vector<std::int64_t> leased = CollectLeasedSelectedDeviceIds(*state, &skipped);
  if (leased.empty()) {
    state->status_text = L"选中的设备没有可控制的有效租期。";
    if (on_done) on_done(window, state);
    return true;
  }
  std::int64_t shown = PrimaryDeviceId(*state);
  if (shown < 1 || std::find(leased.begin(), leased.end(), shown) == leased.end()) shown = leased.front();
  MoveDeviceIdToFront(leased, shown);
  const std::int32_t index = FindDeviceIndexById(state->account, shown);
  if (index >= 0) state->primary_index = index;
  state->multi_select = false;
  state->status_text = GroupControlStatusText(leased.size(), skipped);
  if (on_done) on_done(window, state);
  if (!OpenStreamWindow(window, state, on_done, shown, leased)) {
    state->status_text = L"同步控制窗口打开失败。";
    if (on_done) on_done(window, state);
  }
  return true;
}

bool ShowThumbnailRotationMenu(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return false;
  const std::vector<std::int64_t> ids = SelectedDeviceIds(*state);
  if (RequireSelection(window, state, ids.empty(), L"已进入选择模式，请先勾选设备，再旋转缩略图。")) return true;
  const std::optional<ThumbnailFrameMode> common = CommonThumbnailFrameMode(state->prefs, ids);
  std::vector<ShellMenuItem> items = {{kRotationAuto, L"自动跟随推流"},
                                      {kRotationAuto + 1, L"手动竖屏 9:16"},
                                      {kRotationAuto + 2, L"手动横屏 16:9"}};
  if (common) items[static_cast<std::size_t>(*common)].checked = true;
  const QPoint anchor = ToolbarAnchor(window, *state, 4);
  const int chosen = RunPopupMenu(window, items, anchor.x(), anchor.y());
  if (chosen < kRotationAuto || chosen > kRotationAuto + 2) return true;
  const auto mode = static_cast<ThumbnailFrameMode>(chosen - kRotationAuto);
  ApplyThumbnailFrameMode(state->prefs, ids, mode);
  std::wstring error;
  if (!SaveShellPreferences(state->prefs_path, state->prefs, &error)) {
    ShowShellMessageBox(window, error.empty() ? L"旋转缩略图保存失败。" : error, L"VYK云手机", ShellBoxIcon::kWarning);
    return true;
  }
  window->thumbnail_wall().RefreshFrameGeometry(*state);
  state->status_text = BuildRotationStatusText(mode, ids.size());
  LayoutShellWindow(window, state);
  SyncShellControls(window, state);
  window->thumbnail_wall().RelayoutCards(*window, *state);
  window->update();
  return true;
}

}  // namespace velmora::app
