#include "app/shell/logic/device_selection.h"

#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

std::int32_t FirstSelectedDeviceIndex(const ShellState& state) {
  const auto& devices = state.account.devices;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (state.selected_ids.count(devices[i].id) != 0) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t FirstFilteredIndex(const ShellState& state) {
  for (const std::int32_t index : state.device_filter.filtered_indices) {
    if (IsValidDeviceIndex(state, index)) return index;
  }
  return -1;
}

std::int32_t FirstSelectedFilteredIndex(const ShellState& state) {
  for (const std::int32_t index : state.device_filter.filtered_indices) {
    if (IsValidDeviceIndex(state, index) && state.selected_ids.count(DeviceIdAt(state, index)) != 0) return index;
  }
  return -1;
}

bool IsPrimaryDeviceListed(const ShellState& state) {
  if (!IsValidDeviceIndex(state, state.primary_index)) return false;
  for (const std::int32_t index : state.device_filter.filtered_indices) {
    if (index == state.primary_index) return true;
  }
  return false;
}

void UpdatePrimaryAfterToggle(ShellState* state, std::int32_t index) {
  const std::int64_t id = DeviceIdAt(*state, index);
  if (id <= 0) return;
  if (state->selected_ids.count(id) != 0) {
    state->primary_index = index;
  } else if (index == state->primary_index) {
    const std::int32_t listed = FirstSelectedFilteredIndex(*state);
    state->primary_index = listed >= 0 ? listed : FirstSelectedDeviceIndex(*state);
  }
}

}  // namespace

bool IsValidDeviceIndex(const ShellState& state, std::int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < state.account.devices.size();
}

std::int64_t DeviceIdAt(const ShellState& state, std::int32_t index) {
  return IsValidDeviceIndex(state, index) ? state.account.devices[static_cast<std::size_t>(index)].id : 0;
}

std::int32_t SelectedDeviceCount(const ShellState& state) {
  return static_cast<std::int32_t>(state.selected_ids.size());
}

bool IsDeviceSelected(const ShellState& state, std::int64_t device_id) {
  return device_id > 0 && state.selected_ids.count(device_id) != 0;
}

std::vector<std::int64_t> SelectedDeviceIds(const ShellState& state) {
  std::vector<std::int64_t> ids;
  ids.reserve(state.selected_ids.size());
  for (const DeviceRecord& device : state.account.devices) {
    if (state.selected_ids.count(device.id) != 0) ids.push_back(device.id);
  }
  return ids;
}

bool AreAllFilteredDevicesSelected(const ShellState& state) {
  bool any = false;
  for (const std::int32_t index : state.device_filter.filtered_indices) {
    if (!IsValidDeviceIndex(state, index)) continue;
    any = true;
    if (state.selected_ids.count(DeviceIdAt(state, index)) == 0) return false;
  }
  return any;
}

std::wstring SelectAllButtonLabel(const ShellState& state) {
  return AreAllFilteredDevicesSelected(state) ? L"取消全选" : L"全选";
}

std::wstring MultiSelectButtonLabel(const ShellState& state) { return state.multi_select ? L"完成" : L"选择"; }

int HitTestDeviceToolbar(const ShellState& state, std::int32_t x, std::int32_t y) {
  if (state.active_view != kDashboardView || state.active_page != kDevicePage) return -1;
  const auto& items = state.frame.toolbar_item_rects;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].Contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

void KeepOrPickPrimaryDevice(ShellState* state, std::int32_t candidate) {
  if (state == nullptr || IsValidDeviceIndex(*state, state->primary_index)) return;
  if (IsValidDeviceIndex(*state, candidate)) {
    state->primary_index = candidate;
    return;
  }
  const std::int32_t selected = FirstSelectedDeviceIndex(*state);
  state->primary_index = selected >= 0 ? selected : (state->account.devices.empty() ? -1 : 0);
}

void PickPrimaryDeviceForFilter(ShellState* state) {
  if (state == nullptr) return;
  if (state->device_filter.filtered_indices.empty()) {
    if (!IsValidDeviceIndex(*state, state->primary_index)) state->primary_index = FirstSelectedDeviceIndex(*state);
    return;
  }
  if (IsPrimaryDeviceListed(*state)) return;
  const std::int32_t selected = FirstSelectedFilteredIndex(*state);
  state->primary_index = selected >= 0 ? selected : FirstFilteredIndex(*state);
}

bool ToggleMultiSelectMode(ShellState* state) {
  if (state == nullptr) return false;
  state->multi_select = !state->multi_select;
  KeepOrPickPrimaryDevice(state, FirstFilteredIndex(*state));
  return true;
}

void ExitMultiSelectMode(ShellState* state) {
  if (state == nullptr) return;
  state->multi_select = false;
  state->selected_ids.clear();
}

bool SelectFilteredDevices(ShellState* state) {
  if (state == nullptr) return false;
  bool added = false;
  for (const std::int32_t index : state->device_filter.filtered_indices) {
    if (IsValidDeviceIndex(*state, index)) added |= state->selected_ids.insert(DeviceIdAt(*state, index)).second;
  }
  if (added) KeepOrPickPrimaryDevice(state, FirstFilteredIndex(*state));
  return added;
}

bool DeselectFilteredDevices(ShellState* state) {
  if (state == nullptr) return false;
  bool removed = false;
  for (const std::int32_t index : state->device_filter.filtered_indices) {
    if (IsValidDeviceIndex(*state, index)) removed |= state->selected_ids.erase(DeviceIdAt(*state, index)) != 0;
  }
  if (removed) PickPrimaryDeviceForFilter(state);
  return removed;
}

bool InvertFilteredSelection(ShellState* state) {
  if (state == nullptr) return false;
  bool any = false;
  for (const std::int32_t index : state->device_filter.filtered_indices) {
    if (!IsValidDeviceIndex(*state, index)) continue;
    any = true;
    const std::int64_t id = DeviceIdAt(*state, index);
    if (state->selected_ids.erase(id) == 0) state->selected_ids.insert(id);
  }
  if (any) PickPrimaryDeviceForFilter(state);
  return any;
}

bool ToggleDeviceSelectionAt(ShellState* state, std::int32_t index) {
  if (state == nullptr) return false;
  const std::int64_t id = DeviceIdAt(*state, index);
  if (id <= 0) return false;
  if (state->selected_ids.erase(id) == 0) state->selected_ids.insert(id);
  UpdatePrimaryAfterToggle(state, index);
  return true;
}

bool RunSelectionToolbarAction(ShellState* state, int button) {
  if (state == nullptr || button < 0) return false;
  if (button == 3) return ToggleMultiSelectMode(state);
  const bool was_on = state->multi_select;
  if (button == 1) {
    state->multi_select = true;
    return InvertFilteredSelection(state) || !was_on;
  }
  if (button == 0) {
    state->multi_select = true;
    const bool changed =
        AreAllFilteredDevicesSelected(*state) ? DeselectFilteredDevices(state) : SelectFilteredDevices(state);
    return changed || !was_on;
  }
  return false;
}

}  // namespace velmora::app
