#include "app/stream_window_host/render_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/frame_submission.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/playback_statistics.h"
#include "app/stream_window_host/renderer_recovery.h"
#include "app/stream_window_host/window_state.h"

namespace velmora::app::stream_window_host {
namespace {

using namespace std::chrono_literals;

// A busy presenter is asked again after a short pause that grows while it
// stays busy (a minimised window), so a pending frame is drawn without
// waiting for the next one and a drawable that cannot take it costs little.
constexpr auto kFirstBusyRetry = 4ms;
constexpr auto kLongestBusyRetry = 100ms;

constexpr int kDrawFailuresForRecovery = 2;

// Above the other threads where the system lets us; ignored otherwise.
void RaiseThreadPriority() {
  const auto thread_id = static_cast<id_t>(::syscall(SYS_gettid));
  [[maybe_unused]] const int ignored = ::setpriority(PRIO_PROCESS, thread_id, -2);
}

bool IsStopping(const AppState& state) { return IsStoppingOrVideoDisabled(state); }

}  // namespace

int RenderOnce(AppState& state, const std::shared_ptr<WindowState>& window_state) {
  if (!window_state || !state.presenter || state.geometry_post_pending.load()) return 1;
  state.presenter.SetContentInsets(0, state.content_inset_top.load(), 0, 0);
  const presenters::PresenterRenderResult result = state.presenter.RenderLatest();
  std::optional<std::wstring> failure_line;
  std::optional<std::wstring> playback_line;
  bool first_present = false;
  {
    std::lock_guard lock(window_state->state_mutex);
    CountPresentAttemptLocked(*window_state);
    const auto now = StatsClock::now();
    switch (result.code) {
      case 1:
        playback_line = NotePresentSkippedLocked(*window_state, result, now);
        break;
      case 0:
        first_present = window_state->stats.total_presented == 0;
        playback_line = NotePresentedFrameLocked(*window_state, result, now);
        break;
      case 2:
        playback_line = NotePresentBusyLocked(*window_state, result, now);
        break;
      default:
        playback_line = NotePresentFailedLocked(*window_state, result, now, &failure_line);
        break;
    }
  }
  if (result.code == 0) {
    state.renderer_reset_attempted = false;
    std::lock_guard lock(state.frame_geometry_mutex);
    state.shown_width = result.display_width;
    state.shown_height = result.display_height;
  }
  HostLogIfPresent(window_state, failure_line);
  HostLogIfPresent(window_state, playback_line);
  // The overlay gives way to the picture once one is on screen.
  if (first_present) PostStatusRepaint(state);
  // A draw that fails the same way pass after pass will not come right on
  // its own: from the second such failure in a row it goes to recovery like
  // a lost context (a reset first, then the fuse).
  bool needs_recovery = result.needs_recovery;
  if (result.code == 3 && result.failure.find(L"gl_draw_failed") != std::wstring::npos) {
    needs_recovery = ++state.draw_failures_in_a_row >= kDrawFailuresForRecovery || needs_recovery;
  } else if (result.code == 0 || result.code == 3) {
    state.draw_failures_in_a_row = 0;
  }
  if ((result.code == 2 || result.code == 3 || result.code < 0 || result.code > 3) && needs_recovery) {
    DecideRendererRecovery(state, window_state, result.failure, result.frame_id);
  }
  return result.code;
}

void RenderThreadMain(AppState& state, std::shared_ptr<WindowState> window_state) {
  if (!state.shutdown_event.valid() || !state.render_wake_event.valid()) {
    state.render_wake_pending.store(false);
    HostLog(window_state, L"[render] wait_failed");
    if (!state.stop_requested.load()) DisableRendererAfterFailure(state, window_state, L"render_wait_failed");
    return;
  }
  RaiseThreadPriority();
  auto busy_retry = kFirstBusyRetry;
  while (state.presenter) {
    const int woke = state.presenter.WaitForWork(&state.shutdown_event, &state.render_wake_event);
    if (woke == 0) return;
    if (woke != 1) break;
    if (IsStopping(state)) {
      state.render_wake_pending.store(false);
      continue;
    }
    int last = -1;
    if (state.presenter.HasPendingFrame()) {
      last = RenderOnce(state, window_state);
      while (last == 0 && !IsStopping(state) && state.presenter.HasPendingFrame()) last = RenderOnce(state, window_state);
    }
    state.render_wake_pending.store(false);
    const bool pending = !IsStopping(state) && state.presenter.HasPendingFrame() && !state.geometry_post_pending.load();
    if (!pending) continue;
    // A frame submitted during the pass gets its own pass; one the presenter
    // could not take yet is tried again shortly rather than left on screen
    // unshown until the next frame arrives. A failed draw waits for the
    // next frame (recovery has had its say).
    if (last == 2) {
      std::this_thread::sleep_for(busy_retry);
      busy_retry = std::min<std::chrono::milliseconds>(busy_retry * 2, kLongestBusyRetry);
    } else {
      busy_retry = kFirstBusyRetry;
    }
    if (last == 0 || last == 2 || last == -1) WakeRenderThread(state);
  }
  state.render_wake_pending.store(false);
  HostLog(window_state, L"[render] wait_failed");
  if (!state.stop_requested.load()) DisableRendererAfterFailure(state, window_state, L"render_wait_failed");
}

}  // namespace velmora::app::stream_window_host
