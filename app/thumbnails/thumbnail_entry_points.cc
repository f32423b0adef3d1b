#include "app/thumbnails/thumbnail_entry_points.h"

#include <exception>

#include "app/foundation/shell_log.h"
#include "base/text_conversion.h"
#include "app/rtc_support/loopback_url.h"
#include "app/shell_state/shell_state.h"
#include "app/thumbnails/thumbnail_wall_predicates.h"

namespace velmora::app {
namespace {

std::wstring Bit(bool value) { return value ? L"1" : L"0"; }

ShellThumbnailManager* ManagerOf(const ShellState* state) {
  return state != nullptr && state->runtime ? state->runtime->thumbnail_manager : nullptr;
}

bool IsThumbnailWallVisible(const ShellState* state) {
  return HasDashboardSession(state) && !state->preview_rects_by_device.empty();
}

void ResetThumbnailShutdownState(ShellState* state) {
  if (state == nullptr || !state->runtime) return;
  state->runtime->thumbnail_shutdown_pending = false;
  state->runtime->thumbnail_shutdown = nullptr;  // the context itself is not freed here
  state->runtime->thumbnail_shutdown_generation = 0;
}

}  // namespace

void SyncThumbnailManager(const ThumbnailWallContext& context) {
  ShellState* state = context.state;
  if (state == nullptr || !state->runtime) return;
  ShellRuntimeState& runtime = *state->runtime;
  ShellLog(state->log, L"[thumb-sync] enter active_view_dashboard=" + Bit(state->active_view == kDashboardView) +
                           L" token_empty=" + Bit(runtime.session_token.empty()) + L" rects_empty=" +
                           Bit(state->preview_rects_by_device.empty()) + L" manager_present=" +
                           Bit(runtime.thumbnail_manager != nullptr) + L" shutdown_pending=" +
                           Bit(runtime.thumbnail_shutdown_pending) + L" shutdown_generation=" +
                           std::to_wstring(runtime.thumbnail_shutdown_generation) + L" session_generation=" +
                           std::to_wstring(runtime.session_generation));
  if (IsExitOrLogoutCleanupActive(state)) {
    ShellLog(state->log, std::wstring(L"[thumb-sync] block_exit_cleanup"));
    return;
  }
  if (runtime.thumbnail_manager == nullptr) {
    if (runtime.thumbnail_shutdown_pending && runtime.thumbnail_shutdown_generation == runtime.session_generation) {
      ShellLog(state->log, std::wstring(L"[thumb-sync] block_current_cleanup"));
      return;
    }
    ResetThumbnailShutdownState(state);
    if (!IsThumbnailWallVisible(state)) {
      ShellLog(state->log, std::wstring(L"[thumb-sync] skip_initialize_no_dashboard"));
      return;
    }
    ShellLog(state->log, std::wstring(L"[thumb-sync] initialize_manager"));
    auto* manager = new ShellThumbnailManager(context.factories, IsLoopbackUrl(state->prefs.api_base_url));
    manager->log = state->log;
    runtime.thumbnail_manager = manager;
  }
  ShellLog(state->log, std::wstring(L"[thumb-sync] manager_sync"));
  if (!context.shell) return;
  // The dashboard view or the token went away: the wall is given up. This
  // ends the manager, so nothing may touch it afterwards.
  if (!HasDashboardSession(state)) {
    ShellLog(state->log, L"[thumb-sync] async_shutdown(view/token) active_view_dashboard=" +
                             Bit(state->active_view == kDashboardView) + L" token_empty=" +
                             Bit(runtime.session_token.empty()));
    context.shell->StopTimer(kShellTimerThumbnailDispatch);
    BeginThumbnailShutdown(context);
    return;
  }
  SyncThumbnailWall(*runtime.thumbnail_manager, context);
}

void RelayoutThumbnailCards(const ThumbnailWallContext& context) {
  ShellThumbnailManager* manager = ManagerOf(context.state);
  if (!context.shell || manager == nullptr) return;
  RelayoutThumbnailWall(*manager, context);
}

void SetThumbnailCardsSuspended(ShellState* state, bool suspended) {
  if (ShellThumbnailManager* manager = ManagerOf(state)) manager->SetCardsSuspended(suspended);
}

void DispatchPendingThumbnailStarts(const ThumbnailWallContext& context) {
  ShellState* state = context.state;
  if (!context.shell || state == nullptr || !state->runtime) return;
  ShellRuntimeState& runtime = *state->runtime;
  ShellThumbnailManager* manager = runtime.thumbnail_manager;
  ShellLog(state->log, L"[thumb-sync] start_pending_enter logout_pending=" + Bit(runtime.logout_in_progress) +
                           L" app_exit_pending=" + Bit(runtime.exit_in_progress) + L" manager_present=" +
                           Bit(manager != nullptr));
  if (manager != nullptr) manager->ResetDispatchSignal();
  if (runtime.exit_in_progress) {
    context.shell->StopTimer(kShellTimerThumbnailDispatch);
    ShellLog(state->log, std::wstring(L"[thumb-sync] start_pending_kill_timer_app_exit"));
    return;
  }
  if (runtime.logout_in_progress) {
    ShellLog(state->log, std::wstring(L"[thumb-sync] start_pending_kill_timer_logout"));
    context.shell->StopTimer(kShellTimerThumbnailDispatch);
    return;
  }
  if (manager != nullptr) {
    try {
      manager->DispatchPendingStarts(context.shell, state);
    } catch (const std::exception& error) {
      ShellLog(state->log, L"[thumb-sync] start_pending_exception error=" + Utf8ToWide(error.what()));
    } catch (...) {
      ShellLog(state->log, std::wstring(L"[thumb-sync] start_pending_unknown_exception"));
    }
  }
  ShellLog(state->log, L"[thumb-sync] start_pending_exit manager_present=" + Bit(manager != nullptr) +
                           L" deferred_cleanup_count=0");
}

bool BeginThumbnailShutdown(const ThumbnailWallContext& context) {
  ShellState* state = context.state;
  if (state == nullptr || !state->runtime) return false;
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.thumbnail_shutdown_pending) return true;
  if (runtime.thumbnail_manager == nullptr) {
    ResetThumbnailShutdownState(state);
    // A forgotten shutdown still running: its end is what the caller waits
    // for.
    return runtime.thumbnail_shutdowns_running > 0;
  }
  std::unique_ptr<ShellThumbnailManager> manager(runtime.thumbnail_manager);
  runtime.thumbnail_manager = nullptr;
  runtime.thumbnail_shutdown_pending = true;
  runtime.thumbnail_shutdown_generation = runtime.session_generation;
  ++runtime.thumbnail_shutdowns_running;
  return manager->BeginShutdown(context.shell, runtime.session_generation);
}

bool RestartThumbnailsAfterRefresh(const ThumbnailWallContext& context) {
  ShellState* state = context.state;
  if (!context.shell || state == nullptr || !state->runtime || IsExitOrLogoutCleanupActive(state) ||
      !IsThumbnailWallVisible(state) || state->runtime->thumbnail_shutdown_pending) {
    return false;
  }
  if (state->runtime->thumbnail_manager != nullptr) return BeginThumbnailShutdown(context);
  SyncThumbnailManager(context);
  return true;
}

bool FinalizeThumbnailShutdown(const ThumbnailWallContext& context,
                               std::unique_ptr<ShellThumbnailShutdownContext> shutdown) {
  return AcceptThumbnailShutdownContext(context.shell.get(), context.state, std::move(shutdown));
}

bool StepThumbnailCardDestroy(const ThumbnailWallContext& context) {
  return DestroyNextShutdownCard(context.shell.get(), context.state);
}

bool RefreshThumbnailFrameGeometry(ShellState* state) {
  ShellThumbnailManager* manager = ManagerOf(state);
  return manager != nullptr && RefreshThumbnailWallGeometry(*manager, *state);
}

}  // namespace velmora::app
