#include "app/shell_state/shell_state.h"

namespace velmora::app {

ShellState::ShellState() : runtime(std::make_unique<ShellRuntimeState>()) {}

ShellState::~ShellState() = default;

void SelectDeviceAt(QWidget* window, ShellState* state, std::int32_t index,
                    const ShellChangedCallback& on_changed) {
  if (window == nullptr || state == nullptr) return;
  if (index < 0 || static_cast<size_t>(index) >= state->account.devices.size()) return;
  state->primary_index = index;
  state->prefs.last_device_id = state->account.devices[static_cast<size_t>(index)].id;
  SaveShellPreferences(state->prefs_path, state->prefs);
  if (on_changed) on_changed(window, state);
}

void SetActivePage(QWidget* window, ShellState* state, std::int32_t page,
                   const ShellChangedCallback& on_changed) {
  if (window == nullptr || state == nullptr) return;
  if (page < kDevicePage || page > kLastShellPage) return;
  state->active_page = page;
  if (on_changed) on_changed(window, state);
}

}  // namespace velmora::app
