#include "app/stream_window_host/stream_switch.h"

#include "app/controller_session/runtime_status_texts.h"
#include "app/foundation/product_identity.h"
#include "signaling/stream_config_file.h"
#include "app/host_channel/host_channel_client.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/controller_start.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_identity.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/switch_preparation.h"
#include "app/stream_window_host/video_window.h"
#include "app/stream_window_host/window_state.h"
#include "signaling/probe_config.h"

#include <unistd.h>

namespace velmora::app::stream_window_host {
namespace {

using Clock = StreamSwitchState::Clock;

struct WriteOutcome {
  bool ok = false;
  std::wstring error;
};

WriteOutcome WriteUsePro(const AppState& state, bool use_pro) {
  WriteOutcome outcome;
  try {
    velmora::ProbeConfig config = velmora::LoadProbeConfig(state.config_path);
    config.use_pro_token = use_pro;
    outcome.ok = WriteStreamConfigFile(Utf8ToWideOrPlaceholder(state.config_path), config, &outcome.error);
  } catch (const std::exception& error) {
    outcome.error = Utf8ToWideOrPlaceholder(error.what());
  } catch (...) {
    outcome.error = L"无法更新推流配置。";
  }
  return outcome;
}

std::wstring OutcomeText(const WriteOutcome& outcome) {
  std::wstring text = L" success=" + std::wstring(outcome.ok ? L"1" : L"0");
  if (!outcome.error.empty()) text += L" error=" + FlattenLineBreaks(outcome.error);
  return text;
}

void Log(AppState& state, const std::wstring& text) {
  LogStreamSwitch(state.window_state, state.switch_state.request_id(), text);
}

void InvalidateSidebar(AppState& state) {
  if (state.window != nullptr) state.window->InvalidateSidebar();
}

void StopSwitchTimer(AppState& state) {
  if (state.window != nullptr) state.window->StopSwitchTimer();
}

void SetWindowTexts(AppState& state, const std::wstring& status) {
  const std::shared_ptr<WindowState> window_state = state.window_state;
  if (!window_state) return;
  {
    std::lock_guard lock(window_state->state_mutex);
    window_state->window_title = DefaultWindowTitle();
    window_state->status_text = status;
  }
  PostStatusRepaint(state);
}

void ClearSwitchRequest(AppState& state) { state.switch_state.Clear(); }

void EndStreamSwitch(AppState& state) {
  state.switch_state.Finish();
  ClearSwitchRequest(state);
  InvalidateSidebar(state);
}

void RollbackQualityConfig(AppState& state) {
  const auto target = state.switch_state.target();
  const auto previous = state.switch_state.previous();
  if (!target || !previous) return;
  const WriteOutcome outcome = WriteUsePro(state, *previous);
  Log(state, L"switch_config_rollback use_pro=" + std::wstring(*previous ? L"1" : L"0") + OutcomeText(outcome));
}

bool ClosesWindow(const wchar_t* reason) {
  const std::wstring text = reason != nullptr ? reason : L"";
  return text == L"window_close" || text == L"window_destroy" || text == L"window_shutdown" ||
         text == L"start_post_failed";
}

void FinishSwitchAbort(AppState& state, const wchar_t* reason) {
  const Clock::time_point now = Clock::now();
  Log(state, L"switch_abort reason=" + std::wstring(reason != nullptr ? reason : L"unknown") + L" request=" +
                 state.switch_state.reason() + L" target_use_pro=" + state.switch_state.TargetText() + L" phase=" +
                 StreamSwitchPhaseName(state.switch_state.phase()) + L" elapsed_ms=" +
                 std::to_wstring(state.switch_state.ElapsedMs(now)));
  RollbackQualityConfig(state);
  const bool was_restoring = state.restoring;
  const bool reset_begun = state.switch_reset_begun;
  EndStreamSwitch(state);
  state.restoring = false;
  state.switch_reset_begun = false;
  // The stream this switch took down comes back at the quality the file
  // holds again, unless the window is closing or the restore itself failed.
  if (reset_begun && !ClosesWindow(reason) && !was_restoring) {
    state.restore_pending = true;
    TryRestoreStream(state);
  }
}

void CommitQualitySwitch(AppState& state) {
  const auto target = state.switch_state.target();
  if (!target) return;
  state.use_pro_token = *target;
  Log(state, L"switch_quality_commit use_pro=" + std::wstring(*target ? L"1" : L"0"));
  if (state.close_notify_window.empty() || !IsHostChannelListening(state.close_notify_window)) {
    Log(state, L"switch_quality_commit shell_post_skipped=1");
    return;
  }
  std::int64_t device_id = 0;
  if (const auto known = state.switch_state.device_id(); known && *known > 0) {
    device_id = *known;
  } else {
    try {
      device_id = velmora::LoadProbeConfig(state.config_path).device_id;
    } catch (const std::exception&) {
      device_id = 0;
    }
  }
  HostChannelMessage message;
  message.type = HostChannelMessageType::kQualityCommit;
  message.pid = ::getpid();
  message.use_pro = *target;
  message.device_id = device_id;
  const bool posted = SendHostChannelMessage(state.close_notify_window, message);
  Log(state, L"switch_quality_commit shell_posted=" + std::wstring(posted ? L"1" : L"0") + L" device_id=" +
                 std::to_wstring(device_id));
}

void CompleteStreamSwitch(AppState& state) {
  if (!state.switch_state.in_progress()) return;
  StopSwitchTimer(state);
  CommitQualitySwitch(state);
  Log(state, L"switch_complete reason=" + state.switch_state.reason() + L" target_use_pro=" +
                 state.switch_state.TargetText() + L" phase=" + StreamSwitchPhaseName(state.switch_state.phase()) +
                 L" elapsed_ms=" + std::to_wstring(state.switch_state.ElapsedMs(Clock::now())));
  state.switch_state.Finish();
  ClearSwitchRequest(state);
  state.restoring = false;
  state.switch_reset_begun = false;
  InvalidateSidebar(state);
}

}  // namespace

void LogStreamSwitch(const std::shared_ptr<WindowState>& window_state, std::uint64_t request_id,
                     const std::wstring& text) {
  HostLog(window_state, L"[stream-switch] id=" + std::to_wstring(request_id) + L" " + text);
}

bool IsSwitchInProgress(const AppState& state) { return state.switch_state.in_progress(); }
bool IsQualitySwitchInProgress(const AppState& state) {
  return state.switch_state.in_progress() && state.switch_state.kind() == StreamSwitchKind::kQuality;
}
bool IsRefreshInProgress(const AppState& state) {
  return state.switch_state.in_progress() && state.switch_state.kind() == StreamSwitchKind::kRefresh;
}
bool DisplayedUsePro(const AppState& state) {
  if (IsQualitySwitchInProgress(state) && state.switch_state.target()) return *state.switch_state.target();
  return state.use_pro_token;
}

void SyncUseProFromConfig(AppState& state) {
  if (state.switch_state.in_progress() && state.switch_state.target()) return;
  try {
    state.use_pro_token = velmora::LoadProbeConfig(state.config_path).use_pro_token;
  } catch (const std::exception&) {
    // The quality in use stays as it was.
  }
}

void UpdateSwitchStatus(AppState& state) {
  // A restore keeps the failure that caused it on screen until video returns.
  if (state.restoring) return;
  SetWindowTexts(state, SwitchPhaseStatusText(state.switch_state.kind(), state.switch_state.phase(),
                                              state.switch_state.target()));
}

bool RequestQualitySwitch(AppState& state) {
  if (state.switch_state.in_progress() || state.window == nullptr) return false;
  velmora::ProbeConfig config;
  try {
    config = velmora::LoadProbeConfig(state.config_path);
  } catch (const std::exception&) {
    state.window->ShowError(L"无法读取当前推流配置。");
    return false;
  }
  const bool previous = config.use_pro_token;
  config.use_pro_token = !previous;
  std::wstring error;
  if (!WriteStreamConfigFile(Utf8ToWideOrPlaceholder(state.config_path), config, &error)) {
    state.window->ShowError(error.empty() ? L"无法保存当前推流配置。" : error);
    return false;
  }
  HostLog(state.window_state, L"[sidebar] quality_switch_request device_id=" + std::to_wstring(config.device_id) +
                                  L" use_pro=" + (config.use_pro_token ? L"1" : L"0"));
  if (RequestStreamSwitch(state, L"quality", config.use_pro_token, previous, config.device_id)) return true;
  const WriteOutcome outcome = WriteUsePro(state, previous);
  Log(state, L"switch_quality_request_rollback" + OutcomeText(outcome));
  return false;
}

bool RequestRefresh(AppState& state, const wchar_t* reason) {
  return RequestStreamSwitch(state, reason, std::nullopt, std::nullopt, std::nullopt);
}

bool RequestStreamSwitch(AppState& state, const wchar_t* reason, std::optional<bool> target,
                         std::optional<bool> previous, std::optional<std::int64_t> device_id) {
  if (state.window == nullptr) return false;
  const Clock::time_point now = Clock::now();
  const auto id = state.switch_state.Begin(reason, target, previous, device_id, now);
  if (!id) return false;
  InvalidateSidebar(state);
  state.window->StartSwitchTimer();
  Log(state, L"switch_request reason=" + state.switch_state.reason() + L" target_use_pro=" +
                 state.switch_state.TargetText());
  state.switch_state.EnterPhase(StreamSwitchPhase::kPreparingRestart, now);
  UpdateSwitchStatus(state);
  Log(state, L"switch_phase=preparing_restart");
  if (!BeginResetStreamState(state, reason, *id)) {
    Log(state, L"switch_abort reason=reset_failed");
    AbortStreamSwitch(state, L"reset_failed", nullptr);
    return false;
  }
  state.switch_reset_begun = true;
  return true;
}

bool CheckSwitchTimeouts(AppState& state) {
  if (state.window == nullptr) return true;
  if (!state.switch_state.in_progress()) {
    StopSwitchTimer(state);
    return false;
  }
  if (const auto timeout = state.switch_state.DueTimeout(Clock::now())) {
    AbortStreamSwitch(state, timeout->reason, timeout->whole_text);
  }
  return true;
}

void OnSwitchStartResult(AppState& state, bool started) {
  if (!state.switch_state.in_progress()) return;
  if (started) {
    state.switch_state.EnterPhase(StreamSwitchPhase::kWaitingTransport, Clock::now());
    UpdateSwitchStatus(state);
    Log(state, L"switch_start_result=started phase=waiting_transport");
  } else {
    Log(state, L"switch_start_result=failed");
    AbortStreamSwitch(state, L"controller_start_failed", nullptr);
  }
}

void NoteSwitchControllerStatus(AppState& state, std::uint64_t generation, int status_kind) {
  if (!state.switch_state.in_progress()) return;
  state.events->Post(HostMessage::kSwitchStatus, static_cast<std::uint64_t>(status_kind), generation);
}

void NoteSwitchFirstFrame(AppState& state, std::uint64_t generation, std::uint64_t frame_id) {
  if (!state.switch_state.in_progress()) return;
  state.events->Post(HostMessage::kSwitchFirstFrame, frame_id, generation);
}

void OnSwitchControllerStatus(AppState& state, std::uint64_t generation, int status_kind) {
  // A status of a controller the switch replaced since it was posted says
  // nothing about the switch.
  if (!state.switch_state.in_progress() || state.controller_generation.load() != generation) return;
  const SwitchStatusEffect effect = state.switch_state.OnStatus(status_kind);
  if (effect.kind == SwitchStatusEffect::Kind::kTransportConnected) {
    state.switch_state.EnterPhase(StreamSwitchPhase::kWaitingFirstFrame, Clock::now());
    UpdateSwitchStatus(state);
    Log(state, L"switch_transport_connected phase=waiting_first_frame");
  } else if (effect.kind == SwitchStatusEffect::Kind::kAbort) {
    AbortStreamSwitch(state, effect.abort_reason, nullptr);
  }
}

void OnSwitchFirstFrame(AppState& state, std::uint64_t generation, std::uint64_t frame_id) {
  if (!state.switch_state.in_progress() || state.controller_generation.load() != generation) return;
  Log(state, L"switch_first_frame frame_id=" + std::to_wstring(frame_id));
  CompleteStreamSwitch(state);
}

void AbortStreamSwitch(AppState& state, const wchar_t* reason, const wchar_t* user_text) {
  StopSwitchTimer(state);
  SetWindowTexts(state, user_text != nullptr ? std::wstring(user_text)
                                             : SwitchFailureText(state.switch_state.kind(),
                                                                 state.switch_state.target(), reason));
  FinishSwitchAbort(state, reason != nullptr ? reason : L"switch_failed");
}

void AbortSwitchForShutdown(AppState& state, const wchar_t* reason) {
  state.restore_pending = false;
  if (!state.switch_state.in_progress()) return;
  StopSwitchTimer(state);
  FinishSwitchAbort(state, reason != nullptr ? reason : L"window_shutdown");
}

void TryRestoreStream(AppState& state) {
  if (!state.restore_pending || state.switch_state.in_progress() || state.close_requested.load()) return;
  if (PrepareThreadBusy(state)) return;  // its result arrives later and tries again
  state.restore_pending = false;
  state.restoring = true;
  HostLog(state.window_state, L"[stream-switch] restore_previous_stream");
  if (!RequestStreamSwitch(state, L"restore", std::nullopt, std::nullopt, std::nullopt)) state.restoring = false;
}

}  // namespace velmora::app::stream_window_host
