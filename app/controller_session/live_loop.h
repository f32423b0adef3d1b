#pragma once
// The controller's live loop: one signaling message per pass (answer, remote
// candidates, edge errors), keep-alive pings, the one-time frame size, late
// local candidates, live statuses and periodic diagnostics.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/controller_session/frame_statistics.h"
#include "app/controller_session/session_observer_impl.h"
#include "vykrtc/session.h"

namespace velmora::app {

struct ControllerWorkerThreadRuntime;
struct ControllerWorkerPublishers;
class VideoSinkImpl;

struct LiveLoopState {
  int64_t last_ping_ns = 0;
  int64_t last_diagnostics_ns = 0;
  int64_t last_rate_ns = 0;
  std::optional<int64_t> frames_received_at_rate;
  std::optional<int64_t> frames_decoded_at_rate;
  std::string last_direct_stats_text;
  std::string last_direct_key_stats_text;
  bool video_meta_sent = false;
  // ReceiveText reported the closed connection.
  bool signaling_closed = false;
};

void RunLiveLoop(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                 SessionObserverImpl* observer, VideoSinkImpl* sink);

bool ReceiveSignalingMessage(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                             LiveLoopState* state);
void DispatchSignalingMessage(ControllerWorkerThreadRuntime* runtime, const nlohmann::json& message,
                              const ControllerWorkerPublishers* publishers);
bool IsTimeoutError(const std::exception& error);
void SendPingIfDue(ControllerWorkerThreadRuntime* runtime, bool control_ready, int64_t now_ns,
                   int64_t& last_ping_ns);
void SendVideoMetaOnce(ControllerWorkerThreadRuntime* runtime, bool control_ready,
                       const std::optional<vykrtc::VideoFrameGeometry>& geometry, bool& video_meta_sent);
void PublishLiveStatuses(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                         const SessionObserverSnapshot& observer, const VideoSinkSnapshot& sink,
                         const vykrtc::SessionStats& stats);
void PublishPeriodicDiagnostics(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                                const SessionObserverSnapshot& observer, const VideoSinkSnapshot& sink,
                                const vykrtc::SessionStats& stats, int64_t now_ns, LiveLoopState& state);

}  // namespace velmora::app
