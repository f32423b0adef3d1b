#include "app/shell/app_exit.h"

#include "app/shell/logout_flow.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell/stream_windows.h"

namespace velmora::app {
namespace {

const wchar_t* Flag(bool value) { return value ? L"1" : L"0"; }

bool CanSyncCards(const ShellState& state) {
  return state.active_view == kDashboardView && !state.runtime->session_token.empty() &&
         !state.card_rects_by_device.empty();
}

void HideThumbnailWallForExit(ShellWindow* window, ShellState* state) {
  ThumbnailWall& wall = window->thumbnail_wall();
  wall.SetCardsSuspended(*state, true);
  if (QWidget* viewport = wall.Viewport()) viewport->hide();
  window->RedrawNow();
}

}  // namespace

void BeginAppExit(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr) return;
  if (state == nullptr) {
    window->DestroyForExit();
    return;
  }
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.exit_in_progress) return;
  window->KillShellTimer(kStreamProcessWatchTimer);
  window->KillShellTimer(kThumbnailDispatchTimer);
  runtime.exit_in_progress = true;
  runtime.exit_waiting_for_launch = runtime.launch_pending;
  runtime.exit_pending_count = 0;
  runtime.exit_finalized = false;
  runtime.requested_device_pending = false;
  runtime.requested_device_id = 0;
  ThumbnailWall& wall = window->thumbnail_wall();
  ShellLog(state->log, std::wstring(L"[app-exit] begin stream_launch_pending=") + Flag(runtime.launch_pending) +
                           L" thumbnail_manager=" + Flag(wall.HasManager()) + L" thumbnail_shutdown_pending=" +
                           Flag(runtime.thumbnail_shutdown_pending) + L" stream_process=" +
                           Flag(HasActiveStreamProcess(*state)));
  HideThumbnailWallForExit(window, state);
  if ((runtime.thumbnail_shutdown_pending || runtime.thumbnail_shutdowns_running > 0 || wall.HasManager()) &&
      wall.BeginShutdown(*window, *state)) {
    ++runtime.exit_pending_count;
  }
  if (StartStreamWindowCleanup(window, state)) ++runtime.exit_pending_count;
  ShellLog(state->log, L"[app-exit] pending_cleanup_count=" + std::to_wstring(runtime.exit_pending_count) +
                           L" waiting_stream_launch=" + Flag(runtime.exit_waiting_for_launch));
  FinishAppExitIfDone(window, state);
}

void FinishAppExitIfDone(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  ShellRuntimeState& runtime = *state->runtime;
  const bool complete =
      runtime.exit_in_progress && !runtime.exit_waiting_for_launch && runtime.exit_pending_count <= 0;
  if (!complete || runtime.exit_finalized) return;
  runtime.exit_finalized = true;
  ShellLog(state->log, L"[app-exit] finalize destroy_window");
  DeleteOwnStreamConfigFiles(state);
  window->DestroyForExit();
}

void OnAppExitCleanupComplete(QWidget* window, ShellState* state) {
  if (state == nullptr || !state->runtime->exit_in_progress) return;
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.exit_pending_count > 0) --runtime.exit_pending_count;
  ShellLog(state->log, L"[app-exit] cleanup_complete remaining=" + std::to_wstring(runtime.exit_pending_count) +
                           L" waiting_stream_launch=" + Flag(runtime.exit_waiting_for_launch));
  FinishAppExitIfDone(window, state);
}

void OnAppExitLaunchWaitResolved(QWidget* window, ShellState* state) {
  if (state == nullptr || !state->runtime->exit_in_progress) return;
  state->runtime->exit_waiting_for_launch = false;
  ShellLog(state->log, L"[app-exit] launch_wait_resolved");
  FinishAppExitIfDone(window, state);
}

void DispatchCleanupCompletion(QWidget* widget, ShellState* state, bool with_resync) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  const ShellRuntimeState& runtime = *state->runtime;
  if (runtime.exit_in_progress) {
    OnAppExitCleanupComplete(window, state);
    return;
  }
  if (runtime.logout_in_progress) {
    OnLogoutCleanupComplete(window, state, ApplyShellView);
    // The sign-out may have finished; cards come back only on a dashboard.
    if (!state->runtime->exit_in_progress && !state->runtime->logout_in_progress && CanSyncCards(*state)) {
      window->thumbnail_wall().Sync(*window, *state);
    }
    return;
  }
  if (with_resync && CanSyncCards(*state)) window->thumbnail_wall().Sync(*window, *state);
}

}  // namespace velmora::app
