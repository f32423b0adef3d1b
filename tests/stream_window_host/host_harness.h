#pragma once
// Everything a device-window test needs around the host process: its own X
// server (one per test process), the local service with its simulated
// phones, a private install root and runtime folder, a fake shell (the host
// channel's listener and the named events), and the host processes it
// starts, which never outlive the test.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host_channel/host_channel_listener.h"
#include "platform/named_event.h"
#include "tests/controller_session/local_service_process.h"
#include "tests/stream_window_host/x_session.h"
#include "tests/support/temp_folder.h"

namespace velmora::app::stream_window_host::testing {

// What the fake shell saw, in order, with the time it saw it.
struct ShellObservation {
  std::string what;  // "window_closed", "close_notice", "quality_commit", "relaunched", "cleanup_event", "close_event"
  HostChannelMessage message;
  std::chrono::steady_clock::time_point at;
  // Causal facts (threads observe in their own time): whether the cleanup
  // event was already set when this was seen, and whether a close notice
  // was already in hand.
  bool cleanup_was_set = false;
  bool notice_was_in = false;
};

class FakeShell {
 public:
  explicit FakeShell(const std::string& tag);
  ~FakeShell();

  const std::string& channel_name() const { return channel_name_; }
  const std::string& close_event_name() const { return close_event_name_; }
  const std::string& cleanup_event_name() const { return cleanup_event_name_; }
  std::vector<ShellObservation> Observations() const;
  bool WaitFor(const std::string& what, std::chrono::milliseconds limit);
  std::vector<std::string> Order() const;

 private:
  void Observe(const std::string& what, const HostChannelMessage& message = {});
  void WatchEvent(platform::NamedEvent* event, const std::string& what);

  std::string channel_name_;
  std::string close_event_name_;
  std::string cleanup_event_name_;
  std::unique_ptr<platform::NamedEvent> close_event_;
  std::unique_ptr<platform::NamedEvent> cleanup_event_;
  std::unique_ptr<HostChannelListener> listener_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ShellObservation> seen_;
  std::vector<std::thread> watchers_;
};

class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& arguments);
  ~HostProcess();  // ends the process when it still runs
  pid_t pid() const { return pid_; }
  // The exit code once it ended within `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  void Terminate();  // SIGTERM: the shell's close request

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

class HostHarness {
 public:
  HostHarness();
  ~HostHarness();

  bool ok() const { return service_.Running() && x_.ok(); }
  velmora::app::testing::LocalServiceProcess& service() { return service_; }
  XSession& x() { return x_; }
  FakeShell& shell() { return *shell_; }

  // A stream file for `device_id` (overrides applied), mode 0600.
  std::string WriteStreamFile(std::int64_t device_id, const nlohmann::json& overrides = nlohmann::json::object());
  std::unique_ptr<HostProcess> StartHost(const std::string& stream_file, std::vector<std::string> extra = {},
                                         bool with_shell = true);

  // The host's window, once shown.
  std::optional<unsigned long> WaitForHostWindow(const HostProcess& host);
  // The video area of the window on screen (left of the side bar's column).
  ScreenRect VideoArea(unsigned long window);
  // The picture's rectangle: the video area below the title bar's band.
  ScreenRect PictureArea(unsigned long window);

  std::string Log() const;
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit) const;
  // Control texts a device received; -1: every device together.
  std::vector<nlohmann::json> DeviceTexts(std::int64_t device_id = -1) const;
  nlohmann::json DeviceState(std::int64_t device_id) const;
  bool WaitForDeviceText(std::int64_t device_id, const std::function<bool(const nlohmann::json&)>& match,
                         std::chrono::milliseconds limit) const;
  void SetDeviceClipboard(const std::string& text) const;
  // The simulated phone turns on its side (or back).
  void TurnDevice(std::int64_t device_id, bool landscape) const;
  // The device closes its control channel on the first message of that type and action.
  void HangUpDeviceOn(std::int64_t device_id, const std::string& type, const std::string& action) const;
  void SetFault(const std::string& path, const nlohmann::json& fault) const;

  const std::filesystem::path& root() const { return root_.path(); }

 private:
  velmora::testing::TempFolder root_;
  velmora::testing::TempFolder runtime_;
  velmora::app::testing::LocalServiceProcess service_;
  XSession x_;
  std::unique_ptr<FakeShell> shell_;
  int streams_written_ = 0;
};

// The control texts' JSON that match a type (and, for keys and touches, an action).
std::vector<nlohmann::json> OfType(const std::vector<nlohmann::json>& texts, const std::string& type);

}  // namespace velmora::app::stream_window_host::testing
