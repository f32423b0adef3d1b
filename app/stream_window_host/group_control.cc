#include "app/stream_window_host/group_control.h"

#include <chrono>

#include "app/controller_session/runtime_status_texts.h"
#include "app/stream_window_host/host_log.h"
#include "signaling/probe_config.h"

namespace velmora::app::stream_window_host {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstStartDelay = 320ms;
constexpr auto kStartSpacing = 45ms;

std::wstring JoinIds(const std::vector<std::int64_t>& ids) {
  std::wstring joined;
  for (const std::int64_t id : ids) {
    if (!joined.empty()) joined += L',';
    joined += std::to_wstring(id);
  }
  return joined;
}

ControllerSessionCallbacks BuildSecondaryCallbacks(std::int64_t device_id, HostGroupControlSecondaryState* secondary,
                                                   std::shared_ptr<WindowState> window_state) {
  ControllerSessionCallbacks callbacks;
  callbacks.on_status = [device_id, secondary, window_state](ControllerRuntimeStatus status) {
    if (status.kind == 5 || status.kind == 6) {
      secondary->started.store(true);
    } else if (status.kind == 7 || status.kind == 9 || status.kind == 10) {
      HostLog(window_state, L"[group-control] secondary_status device_id=" + std::to_wstring(device_id) +
                                L" error=" + status.message);
    }
  };
  callbacks.on_diagnostics = [device_id, window_state](ControllerDiagnosticsEvent event) {
    if (event.kind != 1) return;
    HostLog(window_state, L"[group-control] secondary_diag device_id=" + std::to_wstring(device_id) + L" " +
                              DiagnosticsEventText(event));
  };
  return callbacks;
}

}  // namespace

struct GroupControl::StartRecord {
  velmora::ProbeConfig config;
  std::shared_ptr<WindowState> window_state;
};

GroupControl::~GroupControl() { Stop(nullptr); }

void GroupControl::Start(const std::string& config_path, const std::vector<std::int64_t>& device_ids,
                         const std::shared_ptr<WindowState>& window_state) {
  Stop(window_state);
  velmora::ProbeConfig config;
  try {
    config = velmora::LoadProbeConfig(config_path);
  } catch (const std::exception&) {
    HostLog(window_state, L"[group-control] start_skip reason=config_load_failed");
    return;
  }
  const std::int64_t primary = config.device_id;
  const std::vector<std::int64_t> secondaries = SecondaryDeviceIds(primary, device_ids);
  if (secondaries.empty()) {
    HostLog(window_state, L"[group-control] start_skip reason=no_secondary primary=" + std::to_wstring(primary));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    stop_requested_.store(false);
    active_ = true;
    primary_device_id_ = primary;
    move_throttle_.Reset(GroupMoveThrottle::Clock::now());
    for (const std::int64_t id : secondaries) {
      auto secondary = std::make_unique<HostGroupControlSecondaryState>();
      secondary->device_id = id;
      secondary->controller = std::make_unique<ControllerSession>();
      secondaries_.push_back(std::move(secondary));
    }
  }
  HostLog(window_state, L"[group-control] start primary=" + std::to_wstring(primary) + L" secondaries=" +
                            JoinIds(secondaries));
  auto record = std::make_shared<StartRecord>(StartRecord{std::move(config), window_state});
  std::lock_guard lock(mutex_);
  start_thread_ = std::thread([this, record] { RunStartThread(record); });
}

void GroupControl::RunStartThread(std::shared_ptr<StartRecord> record) {
  std::this_thread::sleep_for(kFirstStartDelay);
  if (stop_requested_.load()) return;
  std::vector<HostGroupControlSecondaryState*> snapshot;
  {
    std::lock_guard lock(mutex_);
    for (const auto& secondary : secondaries_) snapshot.push_back(secondary.get());
  }
  // The snapshot stays valid: Stop joins this thread before it takes the list.
  for (HostGroupControlSecondaryState* secondary : snapshot) {
    if (secondary == nullptr || stop_requested_.load()) break;
    secondary->started.store(false);
    bool accepted = false;
    if (secondary->controller) {
      accepted = secondary->controller->StartFromConfig(
          SecondaryConfig(record->config, secondary->device_id),
          BuildSecondaryCallbacks(secondary->device_id, secondary, record->window_state));
    }
    HostLog(record->window_state, L"[group-control] secondary_start device_id=" +
                                      std::to_wstring(secondary->device_id) + L" result=" + (accepted ? L"1" : L"0"));
    std::this_thread::sleep_for(kStartSpacing);
  }
}

void GroupControl::RequestStop() {
  std::thread starter;
  {
    std::lock_guard lock(mutex_);
    stop_requested_.store(true);
    for (const auto& secondary : secondaries_) {
      if (secondary->controller) secondary->controller->RequestStop();
    }
    starter = std::move(start_thread_);
  }
  if (starter.joinable()) starter.join();
}

std::vector<std::unique_ptr<HostGroupControlSecondaryState>> GroupControl::Detach() {
  RequestStop();
  std::vector<std::unique_ptr<HostGroupControlSecondaryState>> secondaries;
  std::lock_guard lock(mutex_);
  secondaries.swap(secondaries_);
  active_ = false;
  primary_device_id_ = 0;
  return secondaries;
}

void GroupControl::Stop(const std::shared_ptr<WindowState>& window_state) {
  const auto secondaries = Detach();
  for (const auto& secondary : secondaries) {
    if (!secondary->controller) continue;
    const std::wstring id = std::to_wstring(secondary->device_id);
    HostLog(window_state, L"[group-control] secondary_stop_begin device_id=" + id);
    secondary->controller->Stop();
    HostLog(window_state, L"[group-control] secondary_stop_end device_id=" + id);
  }
}

template <typename Send>
void GroupControl::ForEachSecondary(Send send, bool started_only) {
  for (const auto& secondary : secondaries_) {
    if (!secondary->controller) continue;
    if (started_only && !secondary->started.load()) continue;
    send(*secondary->controller);  // one device's failure never stops the others
  }
}

void GroupControl::MirrorTouch(const std::string& action, std::int64_t pointer_id, double x, double y,
                               double pressure, int buttons) {
  if (action.empty()) return;
  std::lock_guard lock(mutex_);
  if (!active_ || secondaries_.empty() || stop_requested_.load()) return;
  const bool move = action == "move";
  if (move && !move_throttle_.Admit(GroupMoveThrottle::Clock::now(), secondaries_.size())) return;
  // Mirrored touches carry no picture size: each device scales by its own.
  ForEachSecondary([&](ControllerSession& session) { session.SendTouch(action, pointer_id, x, y, pressure, buttons, 0, 0); },
                   move);
}

void GroupControl::MirrorKey(const std::string& action, const std::string& code, int meta, int repeat) {
  if (action.empty() || code.empty()) return;
  std::lock_guard lock(mutex_);
  if (!active_ || secondaries_.empty() || stop_requested_.load()) return;
  ForEachSecondary([&](ControllerSession& session) { session.SendKey(action, code, meta, repeat); }, false);
}

void GroupControl::MirrorText(const std::string& text) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  if (!active_ || secondaries_.empty() || stop_requested_.load()) return;
  ForEachSecondary([&](ControllerSession& session) { session.SendText(text); }, false);
}

void GroupControl::MirrorClipboardSet(const std::string& text, bool paste) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  if (!active_ || secondaries_.empty() || stop_requested_.load()) return;
  ForEachSecondary([&](ControllerSession& session) { session.SetClipboard(text, paste); }, false);
}

bool GroupControl::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::int64_t GroupControl::primary_device_id() const {
  std::lock_guard lock(mutex_);
  return primary_device_id_;
}

size_t GroupControl::secondary_count() const {
  std::lock_guard lock(mutex_);
  return secondaries_.size();
}

}  // namespace velmora::app::stream_window_host
