#pragma once
// The dashboard's two selections: the primary device (the one the open
// action and the single-device actions use, remembered as the last device)
// and the set of devices ticked in multi-select mode, which batch commands,
// group control, thumbnail rotation and the cloud-drive push act on. The set
// survives the mode being switched off; only a sign-out clears it.

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell_state/shell_rect.h"

namespace velmora::app {

struct ShellState;

bool IsValidDeviceIndex(const ShellState& state, std::int32_t index);
// The id at a valid index, else 0.
std::int64_t DeviceIdAt(const ShellState& state, std::int32_t index);

std::int32_t SelectedDeviceCount(const ShellState& state);
bool IsDeviceSelected(const ShellState& state, std::int64_t device_id);
// The ticked ids that belong to account devices, in device-list order.
std::vector<std::int64_t> SelectedDeviceIds(const ShellState& state);
bool AreAllFilteredDevicesSelected(const ShellState& state);
std::wstring SelectAllButtonLabel(const ShellState& state);      // "全选" / "取消全选"
std::wstring MultiSelectButtonLabel(const ShellState& state);    // "选择" / "完成"

// The toolbar button (0..6) under a client point of the device page, or -1.
int HitTestDeviceToolbar(const ShellState& state, std::int32_t x, std::int32_t y);

// When the primary device is not listed: a ticked listed device, else the
// first listed one (or, with nothing listed, a valid primary or the first
// ticked device).
void PickPrimaryDeviceForFilter(ShellState* state);
void KeepOrPickPrimaryDevice(ShellState* state, std::int32_t candidate);

bool ToggleMultiSelectMode(ShellState* state);
void ExitMultiSelectMode(ShellState* state);
bool SelectFilteredDevices(ShellState* state);
bool DeselectFilteredDevices(ShellState* state);
bool InvertFilteredSelection(ShellState* state);
// Ticks or unticks one device; the ticked one becomes primary.
bool ToggleDeviceSelectionAt(ShellState* state, std::int32_t index);
// Toolbar buttons 0 (select all / none), 1 (invert) and 3 (mode); true when
// the window must be refreshed.
bool RunSelectionToolbarAction(ShellState* state, int button);

}  // namespace velmora::app
