#include "app/stream_window_host/switch_preparation.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/controller_start.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_identity.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/keyboard_input.h"
#include "app/stream_window_host/stream_switch.h"
#include "app/stream_window_host/touch_input.h"
#include "app/stream_window_host/video_window.h"
#include "app/stream_window_host/window_state.h"

namespace velmora::app::stream_window_host {
namespace {

using Clock = std::chrono::steady_clock;

struct PrepareSessionTask {
  AppState* state = nullptr;
  std::shared_ptr<WindowState> window_state;
  std::uint64_t request_id = 0;
  Clock::time_point started_at;
  std::unique_ptr<ControllerSession> old_controller;
};

struct PrepareResult {
  ControllerSwitchPrepareResult code;
  bool render_ready = false;
  std::wstring failure;
};

std::wstring Flag(bool value) { return value ? L"1" : L"0"; }

std::wstring ElapsedSince(Clock::time_point start) {
  return std::to_wstring(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::wstring SwitchElapsed(AppState& state) { return std::to_wstring(state.switch_state.ElapsedMs(Clock::now())); }

void Step(const std::shared_ptr<WindowState>& window_state, std::uint64_t id, const std::wstring& text) {
  LogStreamSwitch(window_state, id, text);
}

void ClearPrepareResultLocked(AppState& state) {
  state.prepare_result_ready = false;
  state.prepare_ok = false;
  state.prepared_request_id = 0;
  state.prepare_detail.clear();
  state.prepare_code = ControllerSwitchPrepareResult{};
}

void StorePrepareResult(AppState& state, std::uint64_t id, const PrepareResult& result) {
  std::lock_guard lock(state.switch_prepare_mutex);
  state.prepared_request_id = id;
  state.prepare_code = result.code;
  state.prepare_ok = result.render_ready;
  state.prepare_detail = result.failure;
  state.prepare_result_ready = true;
}

std::optional<PrepareResult> TakePrepareResult(AppState& state, std::uint64_t id) {
  std::lock_guard lock(state.switch_prepare_mutex);
  if (!state.prepare_result_ready || state.prepared_request_id != id) return std::nullopt;
  PrepareResult result{state.prepare_code, state.prepare_ok, state.prepare_detail};
  ClearPrepareResultLocked(state);
  return result;
}

void RetireController(AppState& state, std::unique_ptr<ControllerSession> controller) {
  std::lock_guard lock(state.retired_controllers_mutex);
  state.retired_controllers.push_back(std::move(controller));
}

// Controllers an earlier switch parked (not ready when it took them down)
// may still hold the device's session. A new controller starts only after
// they stopped, so the service never sees two sessions of the device.
void StopParkedControllers(AppState& state, const std::shared_ptr<WindowState>& window_state, std::uint64_t id) {
  std::vector<std::unique_ptr<ControllerSession>> parked;
  {
    std::lock_guard lock(state.retired_controllers_mutex);
    parked.swap(state.retired_controllers);
  }
  if (parked.empty()) return;
  Step(window_state, id, L"step=stop_parked_controllers begin count=" + std::to_wstring(parked.size()));
  for (const auto& controller : parked) {
    if (controller) controller->Stop();
  }
  while (!parked.empty()) parked.pop_back();  // last first, as the shutdown does
  Step(window_state, id, L"step=stop_parked_controllers end");
}

void QuiesceRender(AppState& state, const std::shared_ptr<WindowState>& window_state, std::uint64_t id) {
  Step(window_state, id, L"step=quiesce_render begin");
  state.video_disabled.store(true);
  state.stop_requested.store(true);
  state.shutdown_event.Set();
  if (std::thread render = TakeRenderThread(state); render.joinable()) {
    HostLog(window_state, L"[sidebar] restart_quiesce_render_join_begin");
    render.join();
    HostLog(window_state, L"[sidebar] restart_quiesce_render_join_end");
  }
  if (state.presenter) {
    HostLog(window_state, L"[sidebar] restart_quiesce_presenter_reset_begin");
    state.presenter.Reset(true);
    HostLog(window_state, L"[sidebar] restart_quiesce_presenter_reset_end");
  }
  state.render_wake_pending.store(false);
  state.status_post_pending.store(false);
  state.geometry_post_pending.store(false);
  {
    std::lock_guard lock(state.parked_frame_mutex);
    state.parked_frame.reset();
  }
  Step(window_state, id, L"step=quiesce_render end");
}

bool ResetRender(AppState& state, const std::shared_ptr<WindowState>& window_state, std::uint64_t id) {
  const Clock::time_point started = Clock::now();
  if (!state.switch_state.IsCurrent(id)) {
    Step(window_state, id, L"step=reset_render skipped=stale_switch");
    return false;
  }
  Step(window_state, id, L"step=reset_render begin");
  if (state.presenter) state.presenter.SetStretchToWindow(true);
  if (!state.render_wake_event.valid() || !state.shutdown_event.valid()) {
    HostLog(window_state, L"[sidebar] restart_render_event_rearm_failed");
    Step(window_state, id, L"step=reset_render failed=create_events elapsed_ms=" + ElapsedSince(started));
    return false;
  }
  state.render_wake_event.Reset();
  state.shutdown_event.Reset();
  if (!state.switch_state.IsCurrent(id)) {
    Step(window_state, id, L"step=reset_render skipped=stale_switch");
    return false;
  }
  state.stop_requested.store(false);
  state.render_wake_pending.store(false);
  state.status_post_pending.store(false);
  state.geometry_post_pending.store(false);
  HostLog(window_state, L"[sidebar] restart_render_rearmed");
  Step(window_state, id, L"step=reset_render end elapsed_ms=" + ElapsedSince(started));
  return true;
}

void PrepareSessionMain(PrepareSessionTask task) {
  AppState& state = *task.state;
  const std::shared_ptr<WindowState>& window_state = task.window_state;
  const std::uint64_t id = task.request_id;
  PrepareResult result;
  result.code.had_active_session = task.old_controller != nullptr;
  try {
    QuiesceRender(state, window_state, id);
    HostLog(window_state, L"[sidebar] restart_prepare_previous_session_begin");
    HostLog(window_state, L"[sidebar] restart_prepare_previous_session_stop_begin");
    bool parked = false;
    if (task.old_controller) {
      HostLog(window_state, L"[sidebar] restart_prepare_previous_session_switch_prepare_begin");
      result.code = task.old_controller->PrepareForSwitch();
      HostLog(window_state, L"[sidebar] restart_prepare_previous_session_switch_prepare_end");
      if (!result.code.ready_for_restart) {
        RetireController(state, std::move(task.old_controller));
        result.failure = L"prepare_not_ready";
        parked = true;
      } else {
        HostLog(window_state, L"[sidebar] restart_prepare_previous_session_finalize_begin");
        task.old_controller->FinalizeAfterSwitch();
        HostLog(window_state, L"[sidebar] restart_prepare_previous_session_finalize_end");
        task.old_controller.reset();
      }
    } else {
      result.code.ready_for_restart = true;
      Step(window_state, id, L"step=prepare_session created_controller");
    }
    if (!parked) {
      StopParkedControllers(state, window_state, id);
      if (state.switch_state.IsCurrent(id)) {
        result.render_ready = ResetRender(state, window_state, id);
        if (!result.render_ready) result.failure = L"reset_render";
      } else {
        result.failure = L"stale_switch";
      }
    }
  } catch (...) {
    HostLog(window_state, L"[sidebar] restart_prepare_previous_session_exception");
    if (task.old_controller) RetireController(state, std::move(task.old_controller));
    result.code.ready_for_restart = false;
    result.failure = L"exception";
    result.render_ready = false;
  }
  HostLog(window_state, L"[sidebar] restart_prepare_previous_session_stop_end");
  HostLog(window_state, L"[sidebar] restart_prepare_previous_session_end");
  StorePrepareResult(state, id, result);
  std::wstring line = L"step=prepare_session result had_active_session=" + Flag(result.code.had_active_session) +
                      L" signaling_close_requested=" + Flag(result.code.signaling_close_requested) +
                      L" worker_joined=" + Flag(result.code.worker_joined) + L" ready_for_restart=" +
                      Flag(result.code.ready_for_restart) + L" render_ready=" + Flag(result.render_ready);
  if (!result.failure.empty()) line += L" failure=" + result.failure;
  Step(window_state, id, line);
  Step(window_state, id, L"step=prepare_session end elapsed_ms=" + ElapsedSince(task.started_at));
  if (!state.events->Post(HostMessage::kSwitchPrepared, id)) {
    Step(window_state, id, L"step=prepare_session failed=post_complete");
  }
}

void FinishResetStreamState(AppState& state, std::uint64_t id) {
  const std::shared_ptr<WindowState> window_state = state.window_state;
  HostLog(window_state, L"[sidebar] restart_prepare_complete");
  state.stop_requested.store(false);
  state.first_frame_rendered.store(false);
  state.render_wake_pending.store(false);
  state.status_post_pending.store(false);
  state.geometry_post_pending.store(false);
  state.video_disabled.store(false);
  {
    std::lock_guard lock(state.frame_geometry_mutex);
    state.frame_width = state.frame_height = state.frame_rotation = 0;
    state.shown_width = state.shown_height = 0;
    state.applied = AppliedFrameGeometry{};
  }
  {
    std::lock_guard lock(state.parked_frame_mutex);
    state.parked_frame.reset();
  }
  if (window_state) {
    std::lock_guard lock(window_state->state_mutex);
    window_state->stats = PlaybackStatistics(Clock::now());
    window_state->window_title = DefaultWindowTitle();
    window_state->overlay_heading.clear();
    if (!state.restoring) {
      window_state->status_text = SwitchIntroText(state.switch_state.kind(), state.switch_state.target());
    }
  }
  if (state.window != nullptr) state.window->RepaintNow();
  Step(window_state, id, L"step=reset_stream_state end elapsed_ms=" + SwitchElapsed(state));
}

}  // namespace

bool PrepareThreadBusy(AppState& state) {
  if (!state.restart_prepare_thread.joinable()) return false;
  std::lock_guard lock(state.switch_prepare_mutex);
  return !state.prepare_result_ready;
}

void JoinPrepareThread(AppState& state) {
  if (state.restart_prepare_thread.joinable()) state.restart_prepare_thread.join();
}

bool BeginResetStreamState(AppState& state, const wchar_t* reason, std::uint64_t request_id) {
  const std::shared_ptr<WindowState> window_state = state.window_state;
  Step(window_state, request_id, L"step=reset_stream_state begin");
  // A preparation that still runs refuses the switch before anything
  // changes: the running stream stays as it is.
  if (PrepareThreadBusy(state)) {
    Step(window_state, request_id, L"step=prepare_session failed=thread_busy");
    Step(window_state, request_id, L"step=reset_stream_state failed=prepare_dispatch elapsed_ms=" + SwitchElapsed(state));
    return false;
  }
  HostLog(window_state, L"[sidebar] restart_begin reason=" + std::wstring(reason != nullptr ? reason : L"manual"));
  const std::uint64_t generation = state.controller_generation.fetch_add(1) + 1;
  HostLog(window_state, L"[sidebar] restart_callback_generation=" + std::to_wstring(generation));
  ReleaseTouchPointer(state);
  ReleaseHeldKeys(state);
  state.video_disabled.store(true);

  Step(window_state, request_id, L"step=prepare_session begin");
  JoinPrepareThread(state);  // finished: its result is stored
  {
    std::lock_guard lock(state.switch_prepare_mutex);
    ClearPrepareResultLocked(state);
  }
  // The task stays shared with this thread until the new thread runs: a
  // thread that cannot be made destroys its copy of the arguments here, and
  // the old controller (whose destructor joins its worker) must not go with it.
  auto task = std::make_shared<PrepareSessionTask>(
      PrepareSessionTask{&state, window_state, request_id, Clock::now(), std::move(state.controller)});
  try {
    state.restart_prepare_thread = std::thread([task] { PrepareSessionMain(std::move(*task)); });
  } catch (const std::system_error&) {
    // The thread was never made: the old controller stays parked for the
    // shutdown, and the switch fails to start.
    if (task->old_controller) RetireController(state, std::move(task->old_controller));
    Step(window_state, request_id, L"step=reset_stream_state failed=prepare_dispatch elapsed_ms=" + SwitchElapsed(state));
    return false;
  }
  return true;
}

void HandleSwitchPrepared(AppState& state, std::uint64_t request_id) {
  const std::shared_ptr<WindowState> window_state = state.window_state;
  const std::optional<PrepareResult> result = TakePrepareResult(state, request_id);
  if (!result) {
    Step(window_state, request_id, L"step=prepare_session failed=result_missing");
    if (state.switch_state.IsCurrent(request_id)) {
      AbortStreamSwitch(state, L"prepare_result_missing", kPrepareResultMissingText);
    }
    return;
  }
  JoinPrepareThread(state);
  if (!state.switch_state.IsCurrent(request_id)) {
    Step(window_state, request_id, L"step=prepare_session dropped_stale_result");
    TryRestoreStream(state);  // a restore waiting for this thread may go now
    return;
  }
  if (!result->code.ready_for_restart) {
    Step(window_state, request_id, L"step=reset_stream_state failed=prepare_not_ready elapsed_ms=" + SwitchElapsed(state));
    AbortStreamSwitch(state, L"prepare_not_ready", kPrepareNotReadyText);
    return;
  }
  if (!result->render_ready) {
    Step(window_state, request_id,
         L"step=reset_stream_state failed=reset_render reason=" +
             (result->failure.empty() ? std::wstring(L"unknown") : result->failure) + L" elapsed_ms=" +
             SwitchElapsed(state));
    HostLog(window_state, L"[sidebar] restart_render_setup_failed");
    AbortStreamSwitch(state, L"reset_failed", nullptr);
    return;
  }
  if (!state.controller) {
    state.controller = std::make_unique<ControllerSession>();
    HostLog(window_state, L"[sidebar] restart_controller_created");
  }
  FinishResetStreamState(state, request_id);
  const bool posted =
      state.events->Post(HostMessage::kControllerStart, 0, state.controller_generation.load());
  if (posted) {
    state.switch_state.EnterPhase(StreamSwitchPhase::kWaitingControllerStart, Clock::now());
    UpdateSwitchStatus(state);
    Step(window_state, request_id, L"switch_phase=waiting_controller_start");
  } else {
    Step(window_state, request_id, L"switch_abort reason=start_post_failed");
    AbortStreamSwitch(state, L"start_post_failed", nullptr);
  }
  HostLog(window_state, L"[sidebar] restart_end started=" + Flag(posted));
}

}  // namespace velmora::app::stream_window_host
