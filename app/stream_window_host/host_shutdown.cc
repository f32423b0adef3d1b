#include "app/stream_window_host/host_shutdown.h"

#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/host_channel/host_channel_client.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/controller_start.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/window_state.h"

namespace velmora::app::stream_window_host {
namespace {


void Log(const std::shared_ptr<WindowState>& window_state, const wchar_t* text) { HostLog(window_state, text); }

void SignalCleanupComplete(AppState& state, const std::shared_ptr<WindowState>& window_state) {
  if (state.relaunched.load() && state.relaunch_handover_event) {
    // The copy that took the window over waits for this host to let go.
    Log(window_state, L"[shutdown] relaunch_handover_signal");
    state.relaunch_handover_event->Set();
    platform::NamedEvent::Remove(state.relaunch_handover_event->name());
    return;
  }
  if (!state.cleanup_complete_event) return;
  Log(window_state, L"[shutdown] cleanup_complete_signal");
  state.cleanup_complete_event->Set();
  state.cleanup_complete_event.reset();
}

void NotifyShellWindowClosed(AppState& state) {
  if (state.relaunched.load()) return;  // the window lives on in the copy
  if (!state.close_notify_window.empty()) {
    HostChannelMessage message;
    message.type = HostChannelMessageType::kCloseNotice;
    message.pid = ::getpid();
    SendHostChannelMessage(state.close_notify_window, message);
  }
  if (!state.close_notify_event_name.empty()) {
    if (auto event = platform::NamedEvent::Open(state.close_notify_event_name)) event->Set();
  }
}

void AddControllerStop(std::vector<std::function<void()>>& jobs, const std::shared_ptr<WindowState>& window_state,
                       ControllerSession* controller, std::wstring begin, std::wstring end) {
  if (controller == nullptr) return;
  jobs.push_back([window_state, controller, begin = std::move(begin), end = std::move(end)] {
    HostLog(window_state, begin);
    controller->Stop();
    HostLog(window_state, end);
  });
}

}  // namespace

bool RunInParallelWithin(std::vector<std::function<void()>> jobs, std::chrono::milliseconds bound) {
  struct Progress {
    std::mutex mutex;
    std::condition_variable done;
    size_t left = 0;
  };
  auto progress = std::make_shared<Progress>();
  progress->left = jobs.size();
  std::vector<std::thread> threads;
  for (auto& job : jobs) {
    threads.emplace_back([progress, job = std::move(job)] {
      job();
      std::lock_guard lock(progress->mutex);
      --progress->left;
      progress->done.notify_all();
    });
  }
  bool all = false;
  {
    std::unique_lock lock(progress->mutex);
    all = progress->done.wait_for(lock, bound, [&] { return progress->left == 0; });
  }
  for (std::thread& thread : threads) {
    if (all) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  return all;
}

bool JoinWithin(std::thread& thread, std::chrono::milliseconds bound) {
  if (!thread.joinable()) return true;
  // Only the helper's job holds the thread: whatever the timing, one object
  // is either joined by the helper or never touched again by this thread.
  auto owned = std::make_shared<std::thread>(std::move(thread));
  std::vector<std::function<void()>> jobs;
  jobs.emplace_back([owned = std::move(owned)] { owned->join(); });
  return RunInParallelWithin(std::move(jobs), bound);
}

bool ShutdownHost(AppState& state, const std::shared_ptr<WindowState>& window_state, bool fast) {
  bool in_time = true;
  Log(window_state, L"[window] message_loop_exited");
  Log(window_state, L"[shutdown] request_stop");
  RequestHostStop(state);
  auto secondaries = state.group.Detach();
  state.shutdown_event.Set();
  if (state.wait_cleanup_event) state.wait_cleanup_event->Interrupt();
  if (state.delayed_start_thread.joinable()) {
    Log(window_state, L"[shutdown] joining_delayed_start_thread");
    in_time = JoinWithin(state.delayed_start_thread, kThreadJoinBound) && in_time;
  }
  if (state.restart_prepare_thread.joinable()) {
    Log(window_state, L"[shutdown] joining_restart_prepare_thread");
    in_time = JoinWithin(state.restart_prepare_thread, kThreadJoinBound) && in_time;
  }
  state.wait_cleanup_event.reset();
  // A preparation that outlived its bound may have taken the render thread
  // already; it joins it then, and the shutdown does not wait twice.
  bool render_ended = true;
  if (std::thread render = TakeRenderThread(state); render.joinable()) {
    Log(window_state, fast ? L"[shutdown] fast_exit_joining_render_thread" : L"[shutdown] joining_render_thread");
    render_ended = JoinWithin(render, kThreadJoinBound);
    in_time = render_ended && in_time;
  }
  if (fast) Log(window_state, L"[shutdown] fast_exit");

  // The primary, the parked old controllers and the group's devices stop all
  // at once, within one bound.
  std::vector<std::unique_ptr<ControllerSession>> retired;
  {
    std::lock_guard lock(state.retired_controllers_mutex);
    retired.swap(state.retired_controllers);
  }
  const std::wstring prefix = fast ? L"[shutdown] fast_exit_" : L"[shutdown] ";
  std::vector<std::function<void()>> stops;
  AddControllerStop(stops, window_state, state.controller.get(), prefix + L"controller_stop_begin",
                    prefix + L"controller_stop_end");
  for (const auto& controller : retired) {
    AddControllerStop(stops, window_state, controller.get(), prefix + L"retired_controller_stop_begin",
                      prefix + L"retired_controller_stop_end");
  }
  for (const auto& secondary : secondaries) {
    const std::wstring id = std::to_wstring(secondary->device_id);
    AddControllerStop(stops, window_state, secondary->controller.get(),
                      L"[group-control] secondary_stop_begin device_id=" + id,
                      L"[group-control] secondary_stop_end device_id=" + id);
  }
  if (!RunInParallelWithin(std::move(stops), kControllerStopBound)) {
    in_time = false;
    Log(window_state, L"[shutdown] controller_stop_timeout");
    // Still running: keep them alive for the threads that use them.
    for (auto& controller : retired) static_cast<void>(controller.release());
    for (auto& secondary : secondaries) static_cast<void>(secondary.release());
    static_cast<void>(state.controller.release());
  }
  if (in_time) {
    while (!retired.empty()) retired.pop_back();  // last first
    secondaries.clear();
  }
  // A render thread still drawing holds the presenter's lock for as long as
  // its draw hangs; the process ends without the reset then.
  if (state.presenter && render_ended) {
    Log(window_state, fast ? L"[shutdown] fast_exit_presenter_reset" : L"[shutdown] presenter_reset");
    state.presenter.Reset(false);
  } else if (state.presenter) {
    Log(window_state, L"[shutdown] presenter_reset_skipped reason=render_thread_running");
  }
  SignalCleanupComplete(state, window_state);
  Log(window_state, L"[shutdown] close_notify_after_cleanup");
  NotifyShellWindowClosed(state);
  return in_time;
}

}  // namespace velmora::app::stream_window_host
