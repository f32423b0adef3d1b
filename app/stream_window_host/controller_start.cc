#include "app/stream_window_host/controller_start.h"

#include <cstdlib>

#include "app/controller_session/runtime_status_texts.h"
#include "app/foundation/product_identity.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/frame_submission.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_identity.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/render_thread.h"
#include "app/stream_window_host/stream_switch.h"
#include "app/stream_window_host/video_window.h"
#include "app/stream_window_host/window_state.h"
#include "signaling/probe_config.h"

namespace velmora::app::stream_window_host {
namespace {

// Statuses that end (or break) a connection: before the first frame the
// overlay shows them, so a failure never hides behind "正在连接...".
bool IsFailureStatus(int kind) { return kind == 7 || kind == 9 || kind == 10 || kind == 11; }

void OnStatus(AppState& state, const std::shared_ptr<WindowState>& window_state, std::uint64_t generation,
              const ControllerRuntimeStatus& status) {
  if (!IsCurrentCallbackGeneration(&state, generation) || IsStoppingOrVideoDisabled(state) || !window_state) return;
  NoteSwitchControllerStatus(state, generation, status.kind);
  if (status.kind == 8) {
    HostLog(window_state, L"[primary-stream] taken_over_close_window");
    state.events->Post(HostMessage::kTakenOver);
    return;
  }
  const RuntimeStatusTexts texts = DescribeRuntimeStatus(status);
  const bool first_frame = state.first_frame_rendered.load();
  bool repaint = false;
  {
    std::lock_guard lock(window_state->state_mutex);
    WriteHostLogLineLocked(*window_state, L"[status] " + texts.title + L" | " + texts.detail);
    if (first_frame) {
      window_state->window_title = texts.title;
      window_state->status_text = texts.detail;
      repaint = true;
    } else if (IsFailureStatus(status.kind)) {
      window_state->window_title = texts.title;
      window_state->status_text = texts.detail;
      window_state->overlay_heading = texts.title;
      repaint = true;
    }
  }
  if (repaint) PostStatusRepaint(state);
}

}  // namespace

bool IsCurrentCallbackGeneration(const AppState* state, std::uint64_t generation) {
  return state != nullptr && state->controller_generation.load() == generation;
}

namespace {

// True for the call that raised the flag.
bool SignalHostStop(AppState& state) {
  if (state.stop_requested.exchange(true)) return false;
  state.shutdown_event.Set();
  if (state.wait_cleanup_event) state.wait_cleanup_event->Interrupt();
  return true;
}

}  // namespace

void RequestHostStop(AppState& state) {
  const bool first = SignalHostStop(state);
  const bool owed = state.controller_stop_owed.exchange(false);
  if ((first || owed) && state.controller) state.controller->RequestStop();
}

void RequestHostStopOffUiThread(AppState& state) {
  if (SignalHostStop(state)) state.controller_stop_owed.store(true);
}

ControllerSessionCallbacks BuildControllerCallbacks(AppState& state, std::uint64_t generation) {
  ControllerSessionCallbacks callbacks;
  if (state.window == nullptr) return callbacks;
  AppState* host = &state;
  const std::shared_ptr<WindowState> window_state = state.window_state;
  callbacks.on_status = [host, window_state, generation](ControllerRuntimeStatus status) {
    OnStatus(*host, window_state, generation, status);
  };
  callbacks.on_frame = [host, window_state, generation](ControllerPresentedFrame frame) {
    if (!IsCurrentCallbackGeneration(host, generation) || IsStoppingOrVideoDisabled(*host)) return;
    SubmitPresentedFrame(*host, window_state, generation, std::move(frame));
  };
  callbacks.on_diagnostics = [host, window_state, generation](ControllerDiagnosticsEvent event) {
    if (!window_state) return;
    // Lifecycle lines are kept even from a replaced controller or during
    // shutdown: they tell how it ended.
    if (event.kind == 1 || (IsCurrentCallbackGeneration(host, generation) && !IsStoppingOrVideoDisabled(*host))) {
      HostLog(window_state, DiagnosticsEventText(event));
    }
  };
  callbacks.on_control_message = [host, generation](std::string text) {
    if (!IsCurrentCallbackGeneration(host, generation) || text.empty()) return;
    host->events->Post(HostMessage::kControlText, 0, generation, std::move(text));
  };
  return callbacks;
}

bool StartControllerSession(AppState& state) {
  if (!state.controller) return false;
  const std::uint64_t generation = state.controller_generation.load();
  return state.controller->StartFromConfigPath(state.config_path, BuildControllerCallbacks(state, generation));
}

void StartRenderThread(AppState& state) {
  std::lock_guard lock(state.render_thread_mutex);
  if (state.render_thread.joinable()) return;
  state.render_thread = std::thread([host = &state, window_state = state.window_state] {
    RenderThreadMain(*host, window_state);
  });
}

std::thread TakeRenderThread(AppState& state) {
  std::lock_guard lock(state.render_thread_mutex);
  return std::move(state.render_thread);
}

void ShowControllerStartFailure(AppState& state) {
  const std::shared_ptr<WindowState> window_state = state.window_state;
  if (!window_state) return;
  HostLog(window_state, L"[startup] controller_start_failed");
  {
    std::lock_guard lock(window_state->state_mutex);
    state.video_disabled.store(true);
    window_state->window_title = FormatTitleWithStatus(L"Start Failed");
    window_state->status_text =
        L"Controller startup failed before the RTC session worker could launch.\r\n\r\nBuild: " + BuildLabel();
  }
  ShowWindowOnce(state);
  PostStatusRepaint(state);
}

bool StartPrimaryController(AppState& state, std::string config_path) {
  state.config_path = std::move(config_path);
  if (const std::shared_ptr<WindowState> window_state = state.window_state) {
    std::wstring line = L"[stream-window] startup config=" + Utf8ToWideOrPlaceholder(state.config_path) +
                        L" relaunch_attempt=" + std::to_wstring(state.relaunch_attempt);
    try {
      const velmora::ProbeConfig config = velmora::LoadProbeConfig(state.config_path);
      line += L" device_id=" + std::to_wstring(config.device_id) + L" transport=" +
              Utf8ToWideOrPlaceholder(config.transport_mode) + L" use_pro=" + (config.use_pro_token ? L"1" : L"0");
    } catch (const std::exception&) {
      line += L" device_id=(config_load_failed)";
    }
    HostLog(window_state, line);
  }
  SyncUseProFromConfig(state);
  StartRenderThread(state);
  const bool started = StartControllerSession(state);
  if (!started) ShowControllerStartFailure(state);
  return started;
}

void HandleControllerStartMessage(AppState& state, std::uint64_t generation) {
  if (state.window == nullptr || state.stop_requested.load()) return;
  if (generation != state.controller_generation.load()) {
    HostLog(state.window_state, L"[startup] controller_start_dropped_stale generation=" +
                                    std::to_wstring(generation) + L" current=" +
                                    std::to_wstring(state.controller_generation.load()));
    return;
  }
  const bool started = StartPrimaryController(state, state.config_path);
  OnSwitchStartResult(state, started);
}

std::wstring DescribeDesktopSession() {
  const auto value = [](const char* name) -> std::wstring {
    const char* text = std::getenv(name);
    if (text == nullptr) return L"(none)";
    if (*text == '\0') return L"(empty)";
    return FlattenLineBreaks(Utf8ToWideOrPlaceholder(text));
  };
  return L"[desktop] session_id=" + value("XDG_SESSION_ID") + L" session_type=" + value("XDG_SESSION_TYPE") +
         L" display=" + value("DISPLAY") + L" wayland_display=" + value("WAYLAND_DISPLAY");
}

}  // namespace velmora::app::stream_window_host
