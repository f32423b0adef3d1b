#pragma once
// Records what a media session reports, with bounded waits for tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vykrtc/session.h"

namespace vykrtc::testing {

class SessionRecorder : public SessionObserver, public VideoSink {
 public:
  // Called for each local candidate (on the signaling thread).
  std::function<void(const IceCandidate&)> on_candidate;
  std::function<void(const SessionDescription&)> on_offer;

  void OnLocalDescription(const SessionDescription& description) override {
    Update([&] { offer = description; });
    if (on_offer) on_offer(description);
  }
  void OnLocalIceCandidate(const IceCandidate& candidate) override {
    Update([&] { candidates.push_back(candidate); });
    if (on_candidate) on_candidate(candidate);
  }
  void OnControlChannelStateChanged(bool open) override { Update([&] { control_open = open; }); }
  void OnControlMessage(std::string_view text) override { Update([&] { messages.emplace_back(text); }); }
  void OnConnectionStateChanged(bool is_connected) override { Update([&] { connected = is_connected; }); }
  void OnSessionLog(std::string_view line) override { Update([&] { log.emplace_back(line); }); }
  void OnError(std::string_view message) override { Update([&] { errors.emplace_back(message); }); }

  void OnFirstFrame() override { Update([&] { ++first_frames; }); }
  void OnFrameGeometryChanged(const VideoFrameGeometry& geometry) override {
    Update([&] { geometries.push_back(geometry); });
  }
  void OnDecodedFrame(const DecodedVideoFrame& frame) override { Update([&] { frames.push_back(frame); }); }

  // Waits at most `timeout` for `condition` (evaluated under the lock).
  bool WaitFor(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, condition);
  }
  template <typename F>
  auto Read(F f) {
    std::lock_guard lock(mutex);
    return f();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<SessionDescription> offer;
  std::vector<IceCandidate> candidates;
  bool control_open = false;
  bool connected = false;
  std::vector<std::string> messages;
  std::vector<std::string> log;
  std::vector<std::string> errors;
  int first_frames = 0;
  std::vector<VideoFrameGeometry> geometries;
  std::vector<DecodedVideoFrame> frames;

 private:
  template <typename F>
  void Update(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
};

}  // namespace vykrtc::testing
