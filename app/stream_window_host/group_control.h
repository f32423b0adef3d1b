#pragma once
// Group control: one window drives several devices. Every further device of
// the group gets a controller session of its own in this process, without
// video, started one after another on a thread of their own; every touch,
// key, text and clipboard push the primary device accepted is mirrored to
// them (touch moves throttled for the whole group), and every release even
// when the primary refused it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/controller_session/controller_session.h"
#include "app/stream_window_host/group_control_rules.h"

namespace velmora::app::stream_window_host {

struct WindowState;

struct HostGroupControlSecondaryState {
  std::int64_t device_id = 0;
  std::unique_ptr<ControllerSession> controller;
  // Transport connected or first frame: mirrored moves may go.
  std::atomic<bool> started{false};
};

class GroupControl {
 public:
  GroupControl() = default;
  ~GroupControl();  // stops what runs
  GroupControl(const GroupControl&) = delete;
  GroupControl& operator=(const GroupControl&) = delete;

  // Replaces any running group. The primary is the configuration's device.
  void Start(const std::string& config_path, const std::vector<std::int64_t>& device_ids,
             const std::shared_ptr<WindowState>& window_state);
  // Asks every secondary to stop and joins the start thread; quick.
  void RequestStop();
  // Stops and destroys the secondaries (each Stop waits for its worker).
  void Stop(const std::shared_ptr<WindowState>& window_state);
  // Ends the group and hands its secondaries (asked to stop) to the caller,
  // who stops them, for instance all at once with other controllers.
  std::vector<std::unique_ptr<HostGroupControlSecondaryState>> Detach();

  void MirrorTouch(const std::string& action, std::int64_t pointer_id, double x, double y, double pressure,
                   int buttons);
  void MirrorKey(const std::string& action, const std::string& code, int meta, int repeat);
  void MirrorText(const std::string& text);
  void MirrorClipboardSet(const std::string& text, bool paste);

  bool active() const;
  std::int64_t primary_device_id() const;
  size_t secondary_count() const;

 private:
  struct StartRecord;
  void RunStartThread(std::shared_ptr<StartRecord> record);
  template <typename Send>
  void ForEachSecondary(Send send, bool started_only);

  mutable std::mutex mutex_;  // guards everything below but stop_requested_
  std::vector<std::unique_ptr<HostGroupControlSecondaryState>> secondaries_;
  std::thread start_thread_;
  bool active_ = false;
  std::int64_t primary_device_id_ = 0;
  GroupMoveThrottle move_throttle_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace velmora::app::stream_window_host
