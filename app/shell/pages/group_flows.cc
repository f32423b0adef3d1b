#include "app/shell/pages/group_flows.h"

#include <optional>

#include <QWidget>

#include "app/shell/logic/device_filter.h"
#include "app/shell/logic/device_selection.h"
#include "app/shell/pages/group_texts.h"
#include "app/shell/pages/page_ui.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_view.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/account_refresh.h"
#include "app/service_calls/group_calls.h"
#include "app/service_calls/service_call.h"

namespace velmora::app {
namespace {

constexpr wchar_t kCaption[] = L"VYK云手机 分组管理";
constexpr unsigned kGroupMenuAdd = 0x7601;
constexpr unsigned kGroupPickMenuBase = 0x7700;

std::optional<std::wstring> PickGroupFromMenu(QWidget* window, const std::vector<std::wstring>& names) {
  const auto chosen = ShowIndexMenu(window, kGroupPickMenuBase, names);
  if (!chosen) return std::nullopt;
  return names[*chosen];
}

std::optional<std::wstring> PromptGroupName(QWidget* window, ShellState* state, const std::wstring& title,
                                            const std::wstring& prompt, const std::wstring& initial) {
  std::wstring text;
  if (!PromptText(window, state, title, prompt, initial, L"请输入分组名称", L"确定", &text)) return std::nullopt;
  if (!FlowMayGoOn(state)) return std::nullopt;
  text = TrimWide(text);
  if (text.empty()) {
    WarnBox(window, L"请输入分组名称。", kCaption);
    return std::nullopt;
  }
  return text;
}

void FinishGroupOperation(QWidget* window, ShellState* state, const std::wstring& message) {
  std::wstring error;
  const bool refreshed = RefreshDevicesAndLeases(state, &error);
  RebuildDeviceFilter(state);
  LayoutShellWindow(window, state);
  state->status_text = refreshed ? message : GroupRefreshFailedText(error);
  SyncShellControls(window, state);
  RelayoutThumbnailCards(window, state);
  window->update();
  if (!refreshed) WarnBox(window, state->status_text, kCaption);
}

void ShowGroupView(ShellState* state, const std::wstring& group) {
  state->device_list_tab = kGroupsTab;
  state->device_filter.group_filter = group;
}

bool RunAddDeviceGroup(QWidget* window, ShellState* state) {
  const auto name = PromptGroupName(window, state, L"添加分组", L"分组名称", L"");
  if (!name) return false;
  std::wstring error;
  if (!CreateDeviceGroup(state, *name, &error)) {
    WarnBox(window, TextOr(error, L"添加分组失败。"), kCaption);
    return true;
  }
  const std::vector<std::int64_t> ids = SelectedDeviceIds(*state);
  int moved = 0;
  if (!ids.empty() && !MoveDevicesToGroup(state, ids, *name, &moved, &error)) {
    WarnBox(window, L"分组已创建，但移动已选设备失败：" + error, kCaption);
    if (!FlowMayGoOn(state)) return true;
    moved = 0;
  }
  ShowGroupView(state, *name);
  FinishGroupOperation(window, state, GroupAddedText(!ids.empty(), moved));
  return true;
}

void RunMoveSelectedDevicesToGroup(QWidget* window, ShellState* state) {
  const std::vector<std::int64_t> ids = SelectedDeviceIds(*state);
  if (ids.empty()) {
    if (!state->multi_select) ToggleMultiSelectMode(state);
    SetStatusText(window, state, L"请先勾选设备，再移动分组。");
    return;
  }
  const auto target = PickGroupFromMenu(window, CollectGroupNames(*state, true));
  if (!target || !FlowMayGoOn(state)) return;
  int moved = 0;
  std::wstring error;
  if (!MoveDevicesToGroup(state, ids, *target, &moved, &error)) {
    WarnBox(window, TextOr(error, L"移动分组失败。"), kCaption);
    return;
  }
  ShowGroupView(state, *target);
  FinishGroupOperation(window, state, GroupMovedText(moved, *target));
}

void RunDeleteDeviceGroup(QWidget* window, ShellState* state) {
  const std::vector<std::wstring> groups = CollectGroupNames(*state, false);
  if (groups.empty()) {
    SetStatusText(window, state, L"暂无可删除分组。");
    return;
  }
  const auto group = PickGroupFromMenu(window, groups);
  if (!group || !FlowMayGoOn(state)) return;
  std::vector<std::wstring> targets = CollectGroupNames(*state, true);
  std::erase(targets, *group);
  std::optional<std::wstring> target = targets.size() == 1 ? targets[0] : PickGroupFromMenu(window, targets);
  if (!target || !FlowMayGoOn(state)) return;
  if (!ConfirmBox(window, GroupDeleteConfirmText(*group, *target), kCaption) || !FlowMayGoOn(state)) return;
  int moved = 0;
  std::wstring error;
  if (!DeleteDeviceGroup(state, *group, *target, &moved, &error)) {
    WarnBox(window, TextOr(error, L"删除分组失败。"), kCaption);
    return;
  }
  state->device_filter.group_filter = GroupFilterAfterDelete(state->device_filter.group_filter, *group, *target);
  FinishGroupOperation(window, state, GroupDeletedText(moved));
}

}  // namespace

bool ShowGroupMenu(QWidget* window, ShellState* state) {
  if (window == nullptr || state == nullptr || state->active_view != kDashboardView) return false;
  const bool can_move = SelectedDeviceCount(*state) >= 1;
  const bool can_delete = !CollectGroupNames(*state, false).empty();
  std::optional<QPoint> place;
  const ShellRect& button = state->frame.group_manage_rect;
  if (button.Width() >= 1 && button.Height() >= 1) place = window->mapToGlobal(QPoint(button.left, button.bottom));
  const auto chosen = ShowIndexMenuAt(
      window, kGroupMenuAdd, {{L"添加分组", true}, {L"移动已选设备到分组", can_move}, {L"删除分组", can_delete}},
      place);
  if (!chosen || !FlowMayGoOn(state)) return true;
  switch (*chosen) {
    case 0:
      return RunAddDeviceGroup(window, state);
    case 1:
      RunMoveSelectedDevicesToGroup(window, state);
      return true;
    default:
      RunDeleteDeviceGroup(window, state);
      return true;
  }
}

}  // namespace velmora::app
