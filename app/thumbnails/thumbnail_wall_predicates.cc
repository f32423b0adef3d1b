#include "app/thumbnails/thumbnail_wall_predicates.h"

#include "app/shell_state/shell_state.h"
#include "app/thumbnails/thumbnail_shell_link.h"

namespace velmora::app {

bool HasDashboardSession(const ShellState* state) {
  return state != nullptr && state->active_view == kDashboardView && state->runtime &&
         !state->runtime->session_token.empty();
}

bool IsDevicePageActive(const ShellState* state) {
  return state != nullptr && state->active_view == kDashboardView && state->active_page == kDevicePage;
}

bool IsShellMinimized(const ThumbnailShellLink* shell, const ShellState* state) {
  if (state == nullptr || state->minimized) return true;
  return shell != nullptr && shell->WindowMinimized();
}

bool IsExitOrLogoutCleanupActive(const ShellState* state) {
  return state != nullptr && state->runtime &&
         (state->runtime->exit_in_progress || state->runtime->logout_in_progress);
}

}  // namespace velmora::app
