#include "app/stream_window_host/renderer_recovery.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "app/controller_session/runtime_status_texts.h"
#include "base/install_root.h"
#include "base/text_conversion.h"
#include "app/host_channel/host_channel_client.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/controller_start.h"
#include "app/stream_window_host/frame_submission.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_log.h"
#include "platform/named_event.h"

extern char** environ;

namespace velmora::app::stream_window_host {
namespace {

using namespace std::chrono_literals;

std::string PidAndTick() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return std::to_string(::getpid()) + "_" + std::to_string(static_cast<std::uint32_t>(ms));
}

// The copy runs with the default signal mask and actions, whatever this
// process blocked for its own shutdown.
pid_t Spawn(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, executable.c_str(), nullptr, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  return pid;
}

}  // namespace

RecoveryAction DecideRecoveryAction(bool smoke_test, bool reset_attempted, bool relaunch_started,
                                    std::int32_t relaunch_attempt, const std::wstring& reason) {
  if (smoke_test) return RecoveryAction::kFuse;
  if (!reset_attempted) return RecoveryAction::kReset;
  if (relaunch_started || relaunch_attempt != 0 || reason.find(kRelaunchTrigger) == std::wstring::npos) {
    return RecoveryAction::kFuse;
  }
  return RecoveryAction::kRelaunch;
}

std::string MakeRelaunchReadyEventName() { return "Local\\VelmoraStreamWindowReady_" + PidAndTick(); }
std::string MakeRelaunchHandoverEventName() { return "Local\\VelmoraStreamCleanup_" + PidAndTick() + "_handover"; }

std::vector<std::string> RelaunchArguments(const AppState& state, const std::string& ready_event,
                                           const std::string& handover_event) {
  std::vector<std::string> arguments = {"--stream-window-host", "--config", state.config_path,
                                        "--relaunch-attempt", std::to_string(state.relaunch_attempt + 1),
                                        "--relaunch-ready-event", ready_event};
  if (state.smoke_test_timeout_ms) {
    arguments.insert(arguments.end(),
                     {"--guarded-direct-smoketest", std::to_string(*state.smoke_test_timeout_ms / 1000)});
  } else if (state.guarded_direct) {
    arguments.push_back("--guarded-direct");
  }
  // The copy stays under the shell's watch: the shell's channel and events
  // are handed on, and the copy starts its stream only once this host has
  // let go of the device.
  if (!state.close_notify_window.empty()) arguments.insert(arguments.end(), {"--close-notify-window", state.close_notify_window});
  if (!state.close_notify_event_name.empty()) {
    arguments.insert(arguments.end(), {"--close-notify-event", state.close_notify_event_name});
  }
  if (!state.cleanup_complete_event_name.empty()) {
    arguments.insert(arguments.end(), {"--cleanup-complete-event", state.cleanup_complete_event_name});
  }
  arguments.insert(arguments.end(), {"--wait-cleanup-event", handover_event});
  return arguments;
}

bool RelaunchStreamWindowHost(AppState& state, const std::shared_ptr<WindowState>& window_state,
                              const std::string& executable, int limit_ms, pid_t* child_out) {
  if (state.config_path.empty() || Utf8ToWideOrPlaceholder(state.config_path) == L"(utf8 conversion failed)") {
    HostLog(window_state, L"[renderer-recover] process_relaunch_config_path_invalid");
    return false;
  }
  const std::string ready_name = MakeRelaunchReadyEventName();
  const std::string handover_name = MakeRelaunchHandoverEventName();
  auto ready = platform::NamedEvent::Create(ready_name);
  auto handover = platform::NamedEvent::Create(handover_name);
  if (!ready || !handover) {
    HostLog(window_state, L"[renderer-recover] process_relaunch_ready_event_create_failed");
    platform::NamedEvent::Remove(ready_name);
    platform::NamedEvent::Remove(handover_name);
    return false;
  }
  const pid_t child = Spawn(executable, RelaunchArguments(state, ready_name, handover_name));
  if (child <= 0) {
    platform::NamedEvent::Remove(ready_name);
    platform::NamedEvent::Remove(handover_name);
    HostLog(window_state, L"[renderer-recover] process_relaunch_failed");
    return false;
  }
  HostLog(window_state, L"[renderer-recover] process_relaunch_spawned pid=" + std::to_wstring(child));
  if (child_out != nullptr) *child_out = child;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  enum class Outcome { kReady, kExited, kTimeout } outcome = Outcome::kTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready->Wait(20ms) == platform::NamedEventWait::kSignalled) {
      outcome = Outcome::kReady;
      break;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      outcome = Outcome::kExited;
      break;
    }
  }
  platform::NamedEvent::Remove(ready_name);
  if (outcome == Outcome::kReady) {
    HostLog(window_state, L"[renderer-recover] process_relaunch_ready");
    state.relaunch_handover_event = std::move(handover);
    state.relaunched.store(true);
    // The shell learns the copy's pid before this host leaves.
    if (!state.close_notify_window.empty()) {
      HostChannelMessage message;
      message.type = HostChannelMessageType::kRelaunched;
      message.pid = ::getpid();
      message.new_pid = child;
      SendHostChannelMessage(state.close_notify_window, message);
    }
    RequestHostStopOffUiThread(state);
    state.events->Post(HostMessage::kClose);
    return true;
  }
  platform::NamedEvent::Remove(handover_name);
  if (outcome == Outcome::kExited) {
    HostLog(window_state, L"[renderer-recover] process_relaunch_child_exited");
    return false;
  }
  // A copy that missed its time must not come up later as a second window.
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  HostLog(window_state, L"[renderer-recover] process_relaunch_ready_timeout");
  return false;
}

void DecideRendererRecovery(AppState& state, const std::shared_ptr<WindowState>& window_state,
                            const std::wstring& reason, std::uint64_t frame_id) {
  const std::wstring facts = L" reason=" + reason + L" frame_id=" + std::to_wstring(frame_id);
  switch (DecideRecoveryAction(state.smoke_test_timeout_ms.has_value(), state.renderer_reset_attempted,
                               state.relaunch_started, state.relaunch_attempt, reason)) {
    case RecoveryAction::kReset:
      state.renderer_reset_attempted = true;
      HostLog(window_state, L"[renderer-recover] reset_after_present_failure" + facts);
      state.presenter.Reset(true);
      PostStatusRepaint(state);
      return;
    case RecoveryAction::kRelaunch:
      state.relaunch_started = true;
      HostLog(window_state, L"[renderer-recover] process_relaunch_after_present_failure" + facts);
      if (RelaunchStreamWindowHost(state, window_state, WideToUtf8(ExecutablePath()))) {
        PostStatusRepaint(state);
        return;
      }
      break;
    case RecoveryAction::kFuse:
      break;
  }
  DisableRendererAfterFailure(state, window_state, reason);
}

}  // namespace velmora::app::stream_window_host
