#include "app/shell_state/shell_state.h"

namespace velmora::app {

// Until the dashboard brings search, tabs and groups, every device passes.
void RebuildDeviceFilter(ShellState* state) {
  if (state == nullptr) return;
  auto& indices = state->device_filter.filtered_indices;
  indices.clear();
  for (size_t i = 0; i < state->account.devices.size(); ++i) {
    indices.push_back(static_cast<std::int32_t>(i));
  }
}

}  // namespace velmora::app
