#pragma once
// The controller's media-session observer: stores what the session reports
// under its own mutex, forwards clipboard replies to the host, and is read by
// the worker through snapshots.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vykrtc/session.h"

namespace velmora::app {

struct SessionObserverSnapshot {
  bool transport_connected = false;
  bool control_open = false;
  bool pong_received = false;
  std::optional<vykrtc::SessionDescription> local_description;
  std::vector<vykrtc::IceCandidate> local_candidates;
  int control_messages = 0;
  std::string error;
};

class SessionObserverImpl final : public vykrtc::SessionObserver {
 public:
  explicit SessionObserverImpl(std::function<void(std::string)> on_control_message);

  void OnLocalDescription(const vykrtc::SessionDescription& description) override;
  void OnLocalIceCandidate(const vykrtc::IceCandidate& candidate) override;
  void OnControlChannelStateChanged(bool open) override;
  void OnControlMessage(std::string_view text) override;
  void OnConnectionStateChanged(bool connected) override;
  void OnError(std::string_view text) override;
  // Keeps the session's key-frame request lines for the worker's log.
  void OnSessionLog(std::string_view line) override;

  SessionObserverSnapshot TakeSnapshot() const;
  // Local candidates gathered since the previous call, in gathering order.
  // The offer takes the first batch; the live loop trickles the rest.
  std::vector<vykrtc::IceCandidate> TakeUnsentCandidates();
  // Session log lines kept since the previous call, oldest first.
  std::vector<std::string> TakeSessionLines();

 private:
  const std::function<void(std::string)> on_control_message_;
  mutable std::mutex mutex_;
  bool transport_connected_ = false;
  bool control_open_ = false;
  bool pong_received_ = false;
  std::optional<vykrtc::SessionDescription> local_description_;
  std::vector<vykrtc::IceCandidate> local_candidates_;
  size_t candidates_taken_ = 0;
  int control_messages_ = 0;
  std::string first_error_;
  std::vector<std::string> session_lines_;
};

}  // namespace velmora::app
