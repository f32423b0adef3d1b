#include "app/shell/stream_windows.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include <QSocketNotifier>

#include "base/file_path.h"
#include "app/host_channel/host_channel_listener.h"
#include "base/normalization.h"
#include "signaling/stream_config_file.h"
#include "base/text_conversion.h"
#include "app/shell/app_exit.h"
#include "app/shell/logic/launch_plan.h"
#include "app/shell/logout_flow.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/service_calls/adb_calls.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

constexpr wchar_t kCaption[] = L"VYK云手机";
constexpr int kCloseGraceMs = 2000;
constexpr int kKillGraceMs = 1000;

std::uint32_t ShellPid() { return static_cast<std::uint32_t>(::getpid()); }

// A host to shut down, and whether it still shows a window that can be
// asked to close.
struct HostShutdown {
  platform::ChildProcess process;
  bool windowless = false;
};

void ShutDownStreamWindowProcess(HostShutdown& host) {
  platform::ChildProcess& process = host.process;
  if (process.IsRunning()) {
    // A host with a window closes it as if the user did; one without is
    // past its window and is ended at once.
    if (!host.windowless && process.Signal(SIGTERM)) process.WaitForExit(kCloseGraceMs);
    if (process.IsRunning() && process.Signal(SIGKILL)) process.WaitForExit(kKillGraceMs);
  }
  process.TryReap();
}

// Shuts the hosts down one after the other on a worker; posts the
// completion when `mailbox` is given. When no worker can start, the hosts
// are shut down here and now, and false says that no completion follows.
bool StartStreamWindowShutdownThread(ShellWindow* window, std::vector<HostShutdown> hosts,
                                     std::shared_ptr<ShellMailbox> mailbox) {
  if (hosts.empty()) return false;
  auto job = std::make_shared<std::vector<HostShutdown>>(std::move(hosts));
  const bool started = window->StartThread([job, mailbox] {
    for (HostShutdown& host : *job) ShutDownStreamWindowProcess(host);
    job->clear();
    if (mailbox) mailbox->Post(kShellMsgStreamCleanupDone);
  });
  if (started) return true;
  ShellLog(window->state()->log, L"[shell] stream_window_shutdown_inline hosts=" + std::to_wstring(job->size()));
  for (HostShutdown& host : *job) ShutDownStreamWindowProcess(host);
  return false;
}

// The process watch: the pidfd turns readable when the host ends.
class PidfdWatch : public StreamWatch {
 public:
  PidfdWatch(int pidfd, std::shared_ptr<ShellMailbox> mailbox) : notifier_(pidfd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this, mailbox] {
      notifier_.setEnabled(false);  // one report per host
      mailbox->Post(kShellMsgStreamProcessExited);
    });
  }

 private:
  QSocketNotifier notifier_;
};

// The close-event watch: a thread of its own waits on its own handle of the
// event; unwatching interrupts that wait and joins the thread. When the
// event is set, the notices the host sent before it are handled first.
class CloseEventWatch : public StreamWatch {
 public:
  CloseEventWatch(std::unique_ptr<platform::NamedEvent> event, HostChannelListener* channel,
                  std::shared_ptr<ShellMailbox> mailbox)
      : event_(std::move(event)) {
    thread_ = std::thread([event = event_.get(), channel, mailbox] {
      if (event->Wait(std::chrono::hours(24 * 365)) != platform::NamedEventWait::kSignalled) return;
      if (channel != nullptr) channel->DrainPending();
      mailbox->Post(kShellMsgStreamWindowClosed, 0);
    });
  }
  ~CloseEventWatch() override {
    event_->Interrupt();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::unique_ptr<platform::NamedEvent> event_;
  std::thread thread_;
};

void WatchStreamWindowCloseEvent(ShellWindow* window, ShellRuntimeState& runtime) {
  runtime.host_close_wait.reset();
  if (!runtime.host_close_event.valid()) return;
  std::unique_ptr<platform::NamedEvent> own = platform::NamedEvent::Open(runtime.host_close_event.name());
  if (!own) return;  // the host's notice, the process watch and the timer still see the close
  runtime.host_close_wait =
      std::make_unique<CloseEventWatch>(std::move(own), window->host_channel(), window->shared_mailbox());
}

void UnwatchActiveHost(ShellRuntimeState& runtime) {
  runtime.host_exit_wait.reset();
  runtime.host_close_wait.reset();
}

void ReleaseActiveStreamWindow(ShellRuntimeState& runtime) {
  UnwatchActiveHost(runtime);
  runtime.host_process = platform::ChildProcess();
  runtime.host_cleanup_event = platform::OwnedNamedEvent();
  runtime.host_close_event = platform::OwnedNamedEvent();
  runtime.host_cleanup_event_name.clear();
  runtime.host_device_id = 0;
  runtime.host_window_closed = false;
}

bool ReleaseExitedStreamWindow(ShellRuntimeState& runtime, int* exit_code) {
  if (!runtime.host_process.valid() || runtime.host_process.IsRunning()) return false;
  const std::optional<int> code = runtime.host_process.TryReap();
  if (exit_code != nullptr) *exit_code = code.value_or(0);
  runtime.previous_device_id = runtime.host_device_id;
  ReleaseActiveStreamWindow(runtime);
  return true;
}

void RetireActiveStreamWindow(ShellRuntimeState& runtime) {
  if (!runtime.host_process.valid()) return;
  runtime.previous_device_id = runtime.host_device_id;
  UnwatchActiveHost(runtime);
  ClosingHost closing;
  closing.process = std::move(runtime.host_process);
  closing.cleanup_event = std::move(runtime.host_cleanup_event);
  closing.cleanup_event_name = std::move(runtime.host_cleanup_event_name);
  closing.device_id = runtime.host_device_id;
  runtime.closing_hosts.push_back(std::move(closing));
  ReleaseActiveStreamWindow(runtime);
}

void PruneClosingStreamWindows(ShellRuntimeState& runtime) {
  auto& hosts = runtime.closing_hosts;
  for (auto it = hosts.begin(); it != hosts.end();) {
    if (it->process.valid() && it->process.IsRunning()) {
      ++it;
    } else {
      it = hosts.erase(it);  // reaps an ended host as it goes
    }
  }
}

std::wstring NewestClosingCleanupEventName(const ShellRuntimeState& runtime) {
  for (auto it = runtime.closing_hosts.rbegin(); it != runtime.closing_hosts.rend(); ++it) {
    if (it->process.valid() && it->process.IsRunning() && !it->cleanup_event_name.empty()) {
      return it->cleanup_event_name;
    }
  }
  return {};
}

std::vector<HostShutdown> DetachAllStreamWindows(ShellRuntimeState& runtime) {
  std::vector<HostShutdown> hosts;
  UnwatchActiveHost(runtime);
  if (runtime.host_process.valid()) hosts.push_back({std::move(runtime.host_process), runtime.host_window_closed});
  ReleaseActiveStreamWindow(runtime);
  for (ClosingHost& closing : runtime.closing_hosts) {
    if (closing.process.valid()) hosts.push_back({std::move(closing.process), true});
  }
  runtime.closing_hosts.clear();
  runtime.requested_device_pending = false;
  runtime.requested_device_id = 0;
  return hosts;
}

// A host nobody will watch: shut down in the background, no completion.
void DiscardStreamWindowLaunchResult(ShellWindow* window, StreamWindowLaunchResult& result) {
  result.close_event = platform::OwnedNamedEvent();
  result.cleanup_event = platform::OwnedNamedEvent();
  result.cleanup_event_name.clear();
  if (!result.process.valid()) return;
  std::vector<HostShutdown> hosts;
  hosts.push_back({std::move(result.process), false});
  result.process = platform::ChildProcess();
  StartStreamWindowShutdownThread(window, std::move(hosts), nullptr);
}

bool IsSignedInDashboard(const ShellState& state) {
  return state.active_view == kDashboardView && !state.runtime->session_token.empty();
}

bool IsStreamWindowClosing(const ShellRuntimeState& runtime) {
  return runtime.host_process.valid() && runtime.host_process.IsRunning() && runtime.host_window_closed;
}

void AppendDeviceTexts(std::wstring& line, const std::wstring& cloud_no, const std::wstring& remark,
                       const std::wstring& edge_id) {
  if (!cloud_no.empty()) line += L" cloud_no=" + cloud_no;
  if (!remark.empty()) line += L" remark=" + remark;
  if (!edge_id.empty()) line += L" edge_id=" + edge_id;
}

std::optional<velmora::ProbeConfig> LoadSeedConfig(const std::wstring& path) {
  try {
    return velmora::LoadProbeConfig(FileSystemPath(path).string());
  } catch (...) {
    return std::nullopt;  // the launch goes on with the defaults
  }
}

struct LaunchJob {
  std::shared_ptr<ShellMailbox> mailbox;
  std::string executable_path;
  std::vector<std::string> args;
  std::unique_ptr<StreamWindowLaunchResult> result;
};

void RunLaunchThread(LaunchJob& job) {
  std::unique_ptr<StreamWindowLaunchResult>& result = job.result;
  int error = 0;
  if (auto process = platform::ChildProcess::Spawn(job.executable_path, job.args, &error)) {
    result->ok = true;
    result->process_id = static_cast<std::uint32_t>(process->pid());
    result->process = std::move(*process);
  } else {
    result->ok = false;
    result->error = error;
    result->error_text = L"无法打开控制窗口。";
    result->close_event = platform::OwnedNamedEvent();
    result->cleanup_event = platform::OwnedNamedEvent();
    result->cleanup_event_name.clear();
  }
  if (job.mailbox->PostRecord(kShellMsgStreamLaunchResult, result)) return;
  // Nobody will watch this host: it must not outlive the shell's window.
  if (result->process.valid()) {
    HostShutdown host{std::move(result->process), false};
    ShutDownStreamWindowProcess(host);
  }
}

void ProcessExitedLog(ShellState* state, int exit_code) {
  ShellLog(state->log, L"[shell] stream_window_exit_observed device_id=" +
                           std::to_wstring(state->runtime->previous_device_id) +
                           L" immediate_release=1 exit_code=" + std::to_wstring(static_cast<unsigned>(exit_code)));
}

}  // namespace

bool HasActiveStreamProcess(const ShellState& state) { return state.runtime->host_process.valid(); }

bool IsActiveStreamProcessRunning(const ShellState& state) {
  return state.runtime->host_process.valid() && state.runtime->host_process.IsRunning();
}

bool RequestActiveStreamWindowClose(ShellState* state) {
  if (state == nullptr || !IsActiveStreamProcessRunning(*state)) return false;
  // The host handles SIGTERM as a close of its window.
  return state->runtime->host_process.Signal(SIGTERM);
}

std::string EnsureShellClientId(ShellState* state) {
  if (!state->prefs.client_id.empty()) return state->prefs.client_id;
  state->prefs.client_id = MakeClientId(ShellPid(), static_cast<std::uint64_t>(::time(nullptr)));
  SaveShellPreferences(state->prefs_path, state->prefs);
  return state->prefs.client_id;
}

bool OpenStreamWindow(QWidget* widget, ShellState* state, const ShellChangedCallback& sync, std::int64_t device_id,
                      const std::vector<std::int64_t>& group_ids) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return false;
  ShellRuntimeState& runtime = *state->runtime;
  // A host started now would be one that the exit or the sign-out, already
  // under way, never waits for.
  if (runtime.exit_in_progress || runtime.logout_in_progress) return false;
  const std::int32_t index =
      device_id <= 0 ? state->primary_index : FindDeviceIndexById(state->account, device_id);
  if (runtime.session_token.empty() || index < 0 ||
      static_cast<std::size_t>(index) >= state->account.devices.size()) {
    ShowShellMessageBox(window, L"请先登录并选择设备。", kCaption, ShellBoxIcon::kWarning);
    return false;
  }
  if (IsActiveStreamProcessRunning(*state)) {
    ShowShellMessageBox(window, L"控制窗口已经打开。", kCaption, ShellBoxIcon::kInformation);
    return true;
  }
  if (runtime.launch_pending) {
    state->status_text = L"控制窗口正在打开...";
    if (sync) sync(window, state);
    return true;
  }
  ReleaseExitedStreamWindow(runtime, nullptr);
  PruneClosingStreamWindows(runtime);
  const std::wstring wait_name = NewestClosingCleanupEventName(runtime);
  ReleaseActiveStreamWindow(runtime);

  const DeviceRecord device = state->account.devices[static_cast<std::size_t>(index)];
  const velmora::ProbeConfig config =
      BuildLaunchProbeConfig(*state, device, EnsureShellClientId(state), LoadSeedConfig(state->probe_config_path));
  state->prefs.transport_mode = config.transport_mode;
  state->prefs.last_device_id = device.id;
  SaveShellPreferences(state->prefs_path, state->prefs);

  const std::wstring config_path =
      StreamConfigFilePath(state->probe_config_path, device.id, ShellPid(), window->NowMs());
  std::wstring write_error;
  if (!WriteStreamConfigFile(config_path, config, &write_error)) {
    ShowShellMessageBox(window, write_error, kCaption, ShellBoxIcon::kError);
    return false;
  }
  runtime.stream_config_files.push_back(config_path);

  HostLaunchPlan plan;
  plan.executable = window->host_executable();
  plan.config_path = WideToUtf8(config_path);
  plan.initial_frame = InitialFrameForDevice(*state, index);
  plan.group_ids = BuildGroupControlDeviceIds(group_ids, device.id);
  plan.wait_cleanup_event_name = WideToUtf8(wait_name);
  plan.notify_endpoint = window->notify_endpoint();
  // An event that cannot be made only leaves its switch out: the host's
  // notices and the process watch still see it end.
  platform::OwnedNamedEvent close_event = platform::OwnedNamedEvent::Create(
      WideToUtf8(MakeStreamEventName(kStreamCloseEventPrefix, ShellPid(), window->NowMs())));
  platform::OwnedNamedEvent cleanup_event = platform::OwnedNamedEvent::Create(
      WideToUtf8(MakeStreamEventName(kStreamCleanupEventPrefix, ShellPid(), window->NowMs() + 1)));
  plan.close_event_name = close_event.name();
  plan.cleanup_event_name = cleanup_event.name();

  runtime.launch_pending = true;
  state->status_text = L"控制窗口正在打开...";
  const std::wstring cloud_no = Utf8ToWide(device.cloud_no);
  const std::wstring remark = Utf8ToWide(device.remark);
  const std::wstring edge_id = Utf8ToWide(device.edge_id);
  std::wstring line = L"[shell] launching_stream_window_async device_id=" + std::to_wstring(device.id);
  AppendDeviceTexts(line, cloud_no, remark, edge_id);
  line += L" config=" + config_path;
  if (plan.initial_frame) {
    line += L" initial_frame=" + std::to_wstring(plan.initial_frame->width) + L"x" +
            std::to_wstring(plan.initial_frame->height) + L"@" + std::to_wstring(plan.initial_frame->rotation);
  }
  if (!plan.wait_cleanup_event_name.empty()) line += L" wait_cleanup=1";
  if (plan.group_ids.size() >= 2) line += L" group_control_ids=" + Utf8ToWide(JoinIdsWithComma(plan.group_ids));
  ShellLog(state->log, line);
  if (sync) sync(window, state);

  auto job = std::make_shared<LaunchJob>();
  job->mailbox = window->shared_mailbox();
  job->executable_path = window->host_executable();
  job->args = BuildHostArguments(plan);
  job->result = std::make_unique<StreamWindowLaunchResult>();
  job->result->session_generation = runtime.session_generation;
  job->result->device_id = device.id;
  job->result->cloud_no = cloud_no;
  job->result->remark = remark;
  job->result->edge_id = edge_id;
  job->result->cleanup_event_name = Utf8ToWide(plan.cleanup_event_name);
  job->result->close_event = std::move(close_event);
  job->result->cleanup_event = std::move(cleanup_event);
  if (!window->StartThread([job] { RunLaunchThread(*job); })) {
    // Nothing will report this launch: undo it as a failed one.
    runtime.launch_pending = false;
    state->status_text = L"无法打开控制窗口。";
    ShellLog(state->log, L"[shell] stream_window_launch_thread_failed device_id=" + std::to_wstring(device.id));
    if (sync) sync(window, state);
    return false;
  }
  return true;
}

void OpenPendingOrSelectedStreamWindow(QWidget* widget, ShellState* state, const ShellChangedCallback& sync) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  ShellRuntimeState& runtime = *state->runtime;
  const std::int64_t wanted = runtime.requested_device_pending ? runtime.requested_device_id : 0;
  const bool selected_valid =
      state->primary_index >= 0 && static_cast<std::size_t>(state->primary_index) < state->account.devices.size();
  if (runtime.session_token.empty() || (wanted <= 0 && !selected_valid)) {
    ShowShellMessageBox(window, L"请先登录并选择设备。", kCaption, ShellBoxIcon::kWarning);
    return;
  }
  runtime.requested_device_pending = false;
  runtime.requested_device_id = 0;
  if (!OpenStreamWindow(window, state, sync, wanted, {})) {
    state->status_text = L"无法打开控制窗口。";
  } else if (!runtime.launch_pending) {
    state->status_text = L"控制窗口已打开。";
  }
  if (sync) sync(window, state);
}

void OnStreamWindowLaunchResult(QWidget* widget, ShellState* state, std::unique_ptr<StreamWindowLaunchResult> result) {
  if (!result) return;
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  ShellRuntimeState& runtime = *state->runtime;
  runtime.launch_pending = false;
  if (runtime.exit_in_progress || runtime.logout_in_progress) {
    const bool exiting = runtime.exit_in_progress;
    if (result->process.valid()) {
      std::vector<HostShutdown> hosts;
      hosts.push_back({std::move(result->process), false});
      result->process = platform::ChildProcess();
      if (StartStreamWindowShutdownThread(window, std::move(hosts), window->shared_mailbox())) {
        ++(exiting ? runtime.exit_pending_count : runtime.logout_pending_count);
      }
    }
    DiscardStreamWindowLaunchResult(window, *result);
    if (exiting) {
      OnAppExitLaunchWaitResolved(window, state);
    } else {
      ResumeLogoutAfterStreamLaunch(window, state, ApplyShellView);
    }
    return;
  }
  if (result->session_generation != runtime.session_generation || !IsSignedInDashboard(*state)) {
    ShellLog(state->log, L"[shell] dropped_stale_stream_window_launch_result device_id=" +
                             std::to_wstring(result->device_id));
    DiscardStreamWindowLaunchResult(window, *result);
    return;
  }
  if (result->ok && result->process.valid()) {
    PruneClosingStreamWindows(runtime);
    ReleaseActiveStreamWindow(runtime);
    runtime.host_process = std::move(result->process);
    runtime.host_cleanup_event = std::move(result->cleanup_event);
    runtime.host_close_event = std::move(result->close_event);
    runtime.host_cleanup_event_name = result->cleanup_event_name;
    runtime.host_device_id = result->device_id;
    runtime.host_window_closed = false;
    runtime.host_exit_wait = std::make_unique<PidfdWatch>(runtime.host_process.pidfd(), window->shared_mailbox());
    WatchStreamWindowCloseEvent(window, runtime);
    window->SetShellTimer(kStreamProcessWatchTimer, 100);
    state->status_text = L"控制窗口已打开。";
    std::wstring line = L"[shell] launched_stream_window device_id=" + std::to_wstring(result->device_id);
    if (result->process_id != 0) line += L" pid=" + std::to_wstring(result->process_id);
    AppendDeviceTexts(line, result->cloud_no, result->remark, result->edge_id);
    ShellLog(state->log, line);
    SyncShellControls(window, state);
    return;
  }
  DiscardStreamWindowLaunchResult(window, *result);
  state->status_text = result->error_text.empty() ? L"无法打开控制窗口。" : result->error_text;
  ShellLog(state->log, L"[shell] stream_window_launch_failed error=" + std::to_wstring(static_cast<unsigned>(result->error)));
  ShowShellMessageBox(window, state->status_text, kCaption, ShellBoxIcon::kError);
  SyncShellControls(window, state);
}

namespace {

// A host that has ended stays a zombie until it is reaped, so the watch keeps
// ticking while closing hosts remain.
void StopStreamWatchUnlessHostsRemain(ShellWindow* window, const ShellRuntimeState& runtime) {
  if (!runtime.host_process.valid() && runtime.closing_hosts.empty()) window->KillShellTimer(kStreamProcessWatchTimer);
}

}  // namespace

void OnStreamWindowProcessExited(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  ShellRuntimeState& runtime = *state->runtime;
  int exit_code = 0;
  if (!ReleaseExitedStreamWindow(runtime, &exit_code)) return;
  StopStreamWatchUnlessHostsRemain(window, runtime);
  if (runtime.exit_in_progress || (runtime.logout_in_progress && runtime.logout_generation == runtime.session_generation) ||
      !IsSignedInDashboard(*state)) {
    return;
  }
  state->status_text = L"控制窗口已关闭。";
  ProcessExitedLog(state, exit_code);
  SyncShellControls(window, state);
  if (runtime.requested_device_pending) OpenPendingOrSelectedStreamWindow(window, state, SyncShellControls);
}

void OnStreamWindowClosed(QWidget* widget, ShellState* state, std::uint32_t notify_pid) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  ShellRuntimeState& runtime = *state->runtime;
  if (!runtime.host_process.valid()) return;
  const auto active_pid = static_cast<std::uint32_t>(runtime.host_process.pid());
  const std::wstring ids = L" active_pid=" + std::to_wstring(active_pid) + L" notify_pid=" + std::to_wstring(notify_pid);
  if (notify_pid != 0 && active_pid != 0 && notify_pid != active_pid) {
    ShellLog(state->log, L"[shell] ignored_stale_stream_window_close device_id=" +
                             std::to_wstring(runtime.host_device_id) + ids);
    return;
  }
  if (!IsStreamWindowClosing(runtime)) {
    ShellLog(state->log, L"[shell] ignored_stream_window_close_while_visible device_id=" +
                             std::to_wstring(runtime.host_device_id) + ids);
    return;
  }
  RetireActiveStreamWindow(runtime);
  StopStreamWatchUnlessHostsRemain(window, runtime);
  // A wall restarting its thumbnails is no reason to drop a switch.
  if (runtime.exit_in_progress || runtime.logout_in_progress || !IsSignedInDashboard(*state)) return;
  state->status_text = L"控制窗口已关闭。";
  ShellLog(state->log, L"[shell] stream_window_close_observed device_id=" +
                           std::to_wstring(runtime.previous_device_id) + L" immediate_release=1");
  SyncShellControls(window, state);
  if (runtime.requested_device_pending) OpenPendingOrSelectedStreamWindow(window, state, SyncShellControls);
}

namespace {

bool IsActiveHost(const ShellRuntimeState& runtime, std::uint32_t pid) {
  return runtime.host_process.valid() && static_cast<std::uint32_t>(runtime.host_process.pid()) == pid;
}

bool IsLaunchedHost(const ShellRuntimeState& runtime, std::uint32_t pid) {
  if (IsActiveHost(runtime, pid)) return true;
  for (const ClosingHost& closing : runtime.closing_hosts) {
    if (closing.process.valid() && static_cast<std::uint32_t>(closing.process.pid()) == pid) return true;
  }
  return false;
}

// The active host handed its window to a successor that it started itself:
// the shell watches the successor from now on, with the same events, and
// keeps the old host among the closing ones until it has gone.
void AdoptSuccessor(ShellWindow* window, ShellState* state, std::uint32_t new_pid) {
  ShellRuntimeState& runtime = *state->runtime;
  std::optional<platform::ChildProcess> successor = platform::ChildProcess::Adopt(static_cast<pid_t>(new_pid));
  if (!successor) {
    ShellLog(state->log, L"[shell] stream_window_successor_gone new_pid=" + std::to_wstring(new_pid));
    return;
  }
  runtime.host_exit_wait.reset();
  ClosingHost old;
  old.process = std::move(runtime.host_process);
  old.device_id = runtime.host_device_id;
  runtime.closing_hosts.push_back(std::move(old));
  runtime.host_process = std::move(*successor);
  runtime.host_window_closed = false;
  runtime.host_exit_wait = std::make_unique<PidfdWatch>(runtime.host_process.pidfd(), window->shared_mailbox());
  ShellLog(state->log, L"[shell] stream_window_relaunched device_id=" + std::to_wstring(runtime.host_device_id) +
                           L" pid=" + std::to_wstring(new_pid));
}

}  // namespace

void OnHostNotice(QWidget* widget, ShellState* state, const HostNotice& notice) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  ShellRuntimeState& runtime = *state->runtime;
  switch (notice.kind) {
    case HostNotice::Kind::kWindowClosed:
    case HostNotice::Kind::kCloseNotice:
      if (IsActiveHost(runtime, notice.pid)) runtime.host_window_closed = true;
      OnStreamWindowClosed(window, state, notice.pid);
      return;
    case HostNotice::Kind::kQualityCommit:
      // Only a device window this shell started may change its settings.
      if (!IsLaunchedHost(runtime, notice.pid)) {
        ShellLog(state->log, L"[shell] ignored_quality_commit_from_unknown_pid pid=" + std::to_wstring(notice.pid));
        return;
      }
      OnStreamQualitySwitched(window, state, notice.use_pro, notice.device_id);
      return;
    case HostNotice::Kind::kRelaunched:
      if (IsActiveHost(runtime, notice.pid)) AdoptSuccessor(window, state, notice.new_pid);
      return;
  }
}

void OnStreamCloseEventSet(QWidget* widget, ShellState* state) {
  if (state == nullptr) return;
  ShellRuntimeState& runtime = *state->runtime;
  // A late wake of an earlier host's watch finds this host's event unset.
  if (runtime.host_close_event.valid() && runtime.host_close_event.get()->IsSet()) runtime.host_window_closed = true;
  OnStreamWindowClosed(widget, state, 0);
}

void OnStreamWatchTick(QWidget* widget, ShellState* state) {
  if (state == nullptr) return;
  PruneClosingStreamWindows(*state->runtime);
  if (IsStreamWindowClosing(*state->runtime)) OnStreamWindowClosed(widget, state, 0);
  if (ShellWindow* window = ShellWindow::From(widget)) StopStreamWatchUnlessHostsRemain(window, *state->runtime);
}

void OnStreamQualitySwitched(QWidget* widget, ShellState* state, bool use_pro, std::int64_t device_id) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !IsSignedInDashboard(*state)) return;
  if (device_id <= 0 || FindDeviceIndexById(state->account, device_id) < 0) return;
  state->prefs.use_pro_token = use_pro;
  state->prefs.last_device_id = device_id;
  SaveShellPreferences(state->prefs_path, state->prefs);
  state->status_text = use_pro ? L"控制窗口已切换到高清。" : L"控制窗口已切换到标清。";
  ShellLog(state->log, L"[shell] stream_quality_switch_applied device_id=" + std::to_wstring(device_id) +
                           L" use_pro=" + (use_pro ? L"1" : L"0"));
  SyncShellControls(window, state);
}

bool StartStreamWindowCleanup(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return false;
  std::vector<HostShutdown> hosts = DetachAllStreamWindows(*state->runtime);
  return StartStreamWindowShutdownThread(window, std::move(hosts), window->shared_mailbox());
}

void DeleteOwnStreamConfigFiles(ShellState* state) {
  if (state == nullptr) return;
  for (const std::wstring& path : state->runtime->stream_config_files) {
    std::error_code ignored;
    std::filesystem::remove(FileSystemPath(path), ignored);
  }
  state->runtime->stream_config_files.clear();
}

void DeleteEarlierShellsStreamConfigFiles(const ShellState& state) {
  const std::filesystem::path probe = FileSystemPath(state.probe_config_path);
  const std::filesystem::path folder = probe.has_parent_path() ? probe.parent_path() : std::filesystem::path(".");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::optional<std::uint32_t> pid = StreamConfigFilePid(entry.path().filename().string());
    if (!pid || *pid == ShellPid()) continue;
    std::error_code ignored;
    if (std::filesystem::remove(entry.path(), ignored)) {
      ShellLog(state.log, L"[shell] removed_stale_stream_config file=" + WidePath(entry.path().filename()));
    }
  }
}

}  // namespace velmora::app
