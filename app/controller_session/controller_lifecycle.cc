#include <chrono>
#include <mutex>
#include <string>

#include "app/controller_session/controller_worker.h"

namespace velmora::app {
namespace {

void Line(const ControllerLineLog& log, const std::wstring& text) {
  if (log) log(text);
}

const wchar_t* Flag(bool value) { return value ? L"1" : L"0"; }

// Closing wakes a worker that waits in its signaling receive at once instead
// of after the receive's time-out. The use keeps a clean-up from destroying
// the connection while it is being closed.
void CloseSignalingForStop(ControllerSession::Impl& impl, const ControllerLineLog& log) {
  const auto signaling = impl.signaling.Acquire();
  if (!signaling) {
    Line(log, L"[controller] request_stop_signaling_already_null");
    return;
  }
  Line(log, L"[controller] request_stop_signaling_close_begin");
  const auto begin = std::chrono::steady_clock::now();
  signaling->Close();
  Line(log, L"[controller] request_stop_signaling_close_end");
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  Line(log, L"[controller] request_stop_signaling_close_elapsed_ms=" +
                std::to_wstring(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1'000'000));
}

}  // namespace

void RequestControllerStop(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log,
                           bool close_signaling) {
  if (runtime == nullptr || runtime->impl == nullptr) return;
  ControllerSession::Impl& impl = *runtime->impl;
  if (impl.stop_requested.exchange(true)) {
    Line(log, L"[controller] request_stop_already_set");
    return;
  }
  Line(log, L"[controller] request_stop");
  // Never waits for a frame callback under way: the callback may send a
  // control message, and the caller may be the thread that callback waits
  // for. The clean-up waits for it later, with no lock held.
  if (const auto session = impl.session.Acquire()) session->DetachVideoSink();
  Line(log, L"[controller] request_stop_detach_video_sink");
  if (close_signaling) CloseSignalingForStop(impl, log);
  Line(log, L"[controller] request_stop_deferred_cleanup");
}

ControllerRestartPrepareResult PrepareControllerForRestart(ControllerWorkerThreadRuntime* runtime,
                                                           const ControllerLineLog& log) {
  ControllerRestartPrepareResult result;
  if (runtime == nullptr || runtime->impl == nullptr) return result;
  ControllerSession::Impl& impl = *runtime->impl;
  Line(log, L"[controller] restart_prepare_begin");
  impl.cleanup_on_worker_exit.store(true);
  Line(log, L"[controller] restart_prepare_cleanup_on_worker_exit=1");
  result.had_resources_before = HasControllerResources(&impl);
  RequestControllerStop(runtime, log, false);
  Line(log, L"[controller] restart_prepare_signaling_close_deferred_to_cleanup");
  if (impl.worker.joinable()) {
    result.worker_joined = true;
    Line(log, L"[controller] restart_prepare_worker_join_begin");
    impl.worker.join();
    Line(log, L"[controller] restart_prepare_worker_join_end");
  }
  if (HasControllerResources(&impl)) {
    result.cleanup_attempted = true;
    Line(log, L"[controller] restart_prepare_cleanup_begin");
    CleanupControllerResources(runtime, L"restart_prepare", log);
    Line(log, L"[controller] restart_prepare_cleanup_end");
  } else if (result.had_resources_before) {
    Line(log, L"[controller] restart_prepare_cleanup_completed_on_worker_exit");
  }
  result.resources_pending_after = HasControllerResources(&impl);
  result.ready_for_restart = !result.resources_pending_after;
  impl.running.store(false);
  impl.stop_completed.store(true);
  Line(log, std::wstring(L"[controller] restart_prepare_result had_resources_before=") +
                Flag(result.had_resources_before) + L" worker_joined=" + Flag(result.worker_joined) +
                L" cleanup_attempted=" + Flag(result.cleanup_attempted) + L" resources_pending_after=" +
                Flag(result.resources_pending_after) + L" ready_for_restart=" + Flag(result.ready_for_restart));
  Line(log, L"[controller] restart_prepare_end");
  {
    std::lock_guard<std::mutex> lock(impl.callback_mutex);
    impl.diagnostics_callback = nullptr;
  }
  return result;
}

ControllerSwitchPrepareResult PrepareControllerForSwitch(ControllerWorkerThreadRuntime* runtime,
                                                         const ControllerLineLog& log) {
  ControllerSwitchPrepareResult result;
  if (runtime == nullptr || runtime->impl == nullptr) return result;
  ControllerSession::Impl& impl = *runtime->impl;
  Line(log, L"[controller] switch_prepare_begin");
  result.had_active_session = HasControllerResources(&impl);
  impl.cleanup_on_worker_exit.store(true);
  Line(log, L"[controller] switch_prepare_cleanup_on_worker_exit=1");
  RequestControllerStop(runtime, log, true);
  result.signaling_close_requested = true;
  Line(log, L"[controller] switch_prepare_signaling_close_requested");
  if (impl.worker.joinable()) {
    Line(log, L"[controller] switch_prepare_worker_join_begin");
    impl.worker.join();
    Line(log, L"[controller] switch_prepare_worker_join_end");
    result.worker_joined = true;
  }
  impl.running.store(false);
  result.ready_for_restart = !HasControllerResources(&impl);
  Line(log, std::wstring(L"[controller] switch_prepare_result had_active_session=") +
                Flag(result.had_active_session) + L" signaling_close_requested=1 worker_joined=" +
                Flag(result.worker_joined) + L" ready_for_restart=" + Flag(result.ready_for_restart));
  Line(log, L"[controller] switch_prepare_end");
  return result;
}

void FinalizeControllerAfterSwitch(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log) {
  if (runtime == nullptr || runtime->impl == nullptr) return;
  ControllerSession::Impl& impl = *runtime->impl;
  Line(log, L"[controller] switch_finalize_begin");
  // Anything still held is closed and destroyed, never left running.
  CleanupControllerResources(runtime, L"switch_finalize", log);
  impl.cleanup_on_worker_exit.store(false);
  impl.running.store(false);
  impl.stop_completed.store(true);
  Line(log, L"[controller] switch_finalize_end");
  std::lock_guard<std::mutex> lock(impl.callback_mutex);
  impl.diagnostics_callback = nullptr;
}

void StopController(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log) {
  if (runtime == nullptr || runtime->impl == nullptr) return;
  ControllerSession::Impl& impl = *runtime->impl;
  if (impl.stop_completed.exchange(true)) return;
  Line(log, L"[controller] stop_begin");
  RequestControllerStop(runtime, log, false);
  // Also after an earlier plain stop request, which left the connection
  // open: the join must not wait out the worker's receive.
  CloseSignalingForStop(impl, log);
  Line(log, L"[controller] stop_signaling_closed_before_join");
  if (impl.worker.joinable()) {
    Line(log, L"[controller] worker_join_begin");
    impl.worker.join();
    Line(log, L"[controller] worker_join_end");
  }
  Line(log, L"[controller] stop_cleanup_begin");
  // Closed and destroyed: no peer connection or engine thread outlives Stop.
  CleanupControllerResources(runtime, L"stop", log);
  Line(log, L"[controller] stop_cleanup_end");
  impl.running.store(false);
  Line(log, L"[controller] stop_end");
  std::lock_guard<std::mutex> lock(impl.callback_mutex);
  impl.diagnostics_callback = nullptr;
}

}  // namespace velmora::app
