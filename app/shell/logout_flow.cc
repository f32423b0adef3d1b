#include "app/shell/logout_flow.h"

#include <chrono>

#include "app/shell/logic/device_filter.h"
#include "app/shell/logic/device_selection.h"
#include "app/shell/shell_controls.h"
#include "app/shell/shell_window.h"
#include "app/shell/stream_windows.h"

namespace velmora::app {
namespace {

const wchar_t* Flag(bool value) { return value ? L"1" : L"0"; }

void ShowLogoutProgress(ShellWindow* window, ShellState* state, const ShellChangedCallback& on_changed) {
  const std::uint64_t start = window->NowMs();
  ShellLog(state->log, L"[logout] view_transition_begin");
  state->status_text = L"正在释放资源，请稍候...";
  state->page_texts.login_message = state->status_text;
  if (on_changed) {
    on_changed(window, state);
  } else {
    window->update();
  }
  ShellLog(state->log, L"[logout] view_transition_end elapsed_ms=" + std::to_wstring(window->NowMs() - start) +
                           L" active_view=" + (state->active_view == kDashboardView ? L"dashboard" : L"login") +
                           L" apply_full_view=0");
}

void ForgetAccount(ShellWindow* window, ShellState* state) {
  ShellRuntimeState& runtime = *state->runtime;
  runtime.thumbnail_shutdown_generation = 0;
  runtime.session_token.clear();
  runtime.password_set = true;
  // Nothing of the account outlives it: the next account must not see its
  // leases, transfer records or cloud files.
  const std::int64_t revision = state->account.revision;
  state->account = ShellAccountData{};
  state->account.revision = revision;
  state->cloud_files.clear();
  state->primary_index = -1;
  ExitMultiSelectMode(state);
  ResetDeviceFilterState(state);
  window->controls().search_edit->clear();
  runtime.launch_pending = false;
  runtime.launch_request_id = 0;
  runtime.requested_device_pending = false;
  runtime.requested_device_id = 0;
  state->login_mode = 0;
  state->card_landscape_flags.clear();
  state->thumbnail_frame_widths.clear();
  state->thumbnail_frame_heights.clear();
  state->thumbnail_frame_rotations.clear();
  state->device_list_scroll = DeviceListScroll{};
  state->card_rects_by_device.clear();
  state->preview_rects_by_device.clear();
  state->device_viewport_rect = {};
  state->active_view = kSignInView;
  state->status_text = L"已退出账号。";
  state->page_texts.login_message = state->status_text;
  DeleteOwnStreamConfigFiles(state);
  window->controls().ApplyPrefsToLoginForm(*state);
}

void TryFinishLogout(ShellWindow* window, ShellState* state, const ShellChangedCallback& on_finished) {
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.exit_in_progress) return;
  if (!runtime.logout_in_progress || runtime.logout_waiting_for_launch || runtime.logout_pending_count > 0) return;
  const std::uint64_t generation = runtime.logout_generation;
  runtime.logout_in_progress = false;
  runtime.logout_waiting_for_launch = false;
  runtime.logout_pending_count = 0;
  runtime.logout_generation = 0;
  if (generation != runtime.session_generation) {
    if (runtime.thumbnail_shutdown_generation == generation) {
      runtime.thumbnail_shutdown_pending = false;
      runtime.thumbnail_shutdown = nullptr;
      runtime.thumbnail_shutdown_generation = 0;
    }
    return;
  }
  ForgetAccount(window, state);
  if (on_finished) on_finished(window, state);
}

}  // namespace

void BeginLogout(QWidget* widget, ShellState* state, const ShellChangedCallback& on_finished,
                 const ShellChangedCallback& on_changed) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.logout_in_progress) return;
  ++runtime.session_generation;
  window->KillShellTimer(kStreamProcessWatchTimer);
  window->KillShellTimer(kThumbnailDispatchTimer);
  runtime.logout_in_progress = true;
  runtime.logout_waiting_for_launch = runtime.launch_pending;
  runtime.logout_pending_count = 0;
  runtime.logout_generation = runtime.session_generation;
  runtime.sign_in_pending = false;
  runtime.refresh_pending = false;
  runtime.requested_device_pending = false;
  runtime.requested_device_id = 0;
  window->page_actions().ResetCloudDiskOperation(*state);
  window->page_actions().ResetUpdateState(*state);
  ThumbnailWall& wall = window->thumbnail_wall();
  ShellLog(state->log, std::wstring(L"[logout] begin stream_launch_pending=") + Flag(runtime.launch_pending) +
                           L" thumbnail_manager=" + Flag(wall.HasManager()) + L" thumbnail_shutdown_pending=" +
                           Flag(runtime.thumbnail_shutdown_pending) + L" stream_process=" +
                           Flag(HasActiveStreamProcess(*state)));
  ShowLogoutProgress(window, state, on_changed);
  // A clean-up is awaited only when its start says that a completion will
  // come; a wall that stops at once has nothing left to report.
  if ((runtime.thumbnail_shutdown_pending || runtime.thumbnail_shutdowns_running > 0 || wall.HasManager()) &&
      wall.BeginShutdown(*window, *state)) {
    ++runtime.logout_pending_count;
  }
  if (StartStreamWindowCleanup(window, state)) ++runtime.logout_pending_count;
  ShellLog(state->log, L"[logout] pending_cleanup_count=" + std::to_wstring(runtime.logout_pending_count) +
                           L" waiting_stream_launch=" + Flag(runtime.logout_waiting_for_launch));
  TryFinishLogout(window, state, on_finished);
}

void OnLogoutCleanupComplete(QWidget* widget, ShellState* state, const ShellChangedCallback& on_finished) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !state->runtime->logout_in_progress) return;
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.logout_pending_count > 0) --runtime.logout_pending_count;
  ShellLog(state->log, L"[logout] cleanup_complete remaining=" + std::to_wstring(runtime.logout_pending_count) +
                           L" waiting_stream_launch=" + Flag(runtime.logout_waiting_for_launch));
  TryFinishLogout(window, state, on_finished);
}

void ResumeLogoutAfterStreamLaunch(QWidget* widget, ShellState* state, const ShellChangedCallback& on_finished) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !state->runtime->logout_in_progress) return;
  state->runtime->logout_waiting_for_launch = false;
  TryFinishLogout(window, state, on_finished);
}

}  // namespace velmora::app
