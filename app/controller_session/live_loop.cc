#include "app/controller_session/live_loop.h"

#include <chrono>
#include <vector>
#include <string_view>
#include <utility>

#include "app/controller_session/control_messages.h"
#include "app/controller_session/controller_session_impl.h"
#include "app/controller_session/diagnostics_lines.h"
#include "app/controller_session/frame_rate.h"
#include "app/controller_session/runtime_status_texts.h"
#include "app/controller_session/video_sink_impl.h"
#include "vykrtc/signaling_messages.h"

namespace velmora::app {
namespace {

constexpr int64_t kPingIntervalNs = 2'000'000'000;
constexpr int64_t kDiagnosticsBeforeFirstFrameNs = 200'000'000;
constexpr int64_t kDiagnosticsAfterFirstFrameNs = 1'000'000'000;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <typename T>
std::optional<int64_t> Widen(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return static_cast<int64_t>(*value);
}

bool FirstFrameSeen(const VideoSinkSnapshot& sink, const vykrtc::SessionStats& stats) {
  return sink.first_frame || stats.first_frame_delivered;
}

// Local candidates that the engine gathered after the offer went out.
void TrickleLateCandidates(ControllerSession::Impl& impl, SessionObserverImpl& observer) {
  std::vector<vykrtc::IceCandidate> candidates = observer.TakeUnsentCandidates();
  if (candidates.empty()) return;
  const auto signaling = impl.signaling.Acquire();
  if (!signaling) return;
  for (const auto& candidate : candidates) {
    signaling->SendText(DumpCompactJson(vykrtc::BuildCandidateMessage(candidate)));
  }
}

}  // namespace

void RunLiveLoop(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                 SessionObserverImpl* observer, VideoSinkImpl* sink) {
  if (runtime == nullptr || runtime->impl == nullptr || publishers == nullptr || observer == nullptr ||
      sink == nullptr) {
    return;
  }
  ControllerSession::Impl& impl = *runtime->impl;
  if (!impl.runtime || !impl.signaling.Holds()) return;
  LiveLoopState state;
  while (!impl.stop_requested.load() && ReceiveSignalingMessage(runtime, publishers, &state)) {
    TrickleLateCandidates(impl, *observer);
    for (const std::string& line : observer->TakeSessionLines()) {
      publishers->PublishDiagnostics(L"[controller] " + Utf8ToWideOrPlaceholder(line));
    }
    const SessionObserverSnapshot observer_snapshot = observer->TakeSnapshot();
    const VideoSinkSnapshot sink_snapshot = sink->TakeSnapshot();
    vykrtc::SessionStats stats;
    // The collection waits inside WebRTC for a frame delivery under way,
    // whose callback may send a control message: no lock may be held here.
    if (const auto session = impl.session.Acquire()) stats = session->GetStats();
    const bool control_ready = stats.control_open || observer_snapshot.control_open;
    const int64_t now_ns = SteadyNowNs();
    SendPingIfDue(runtime, control_ready, now_ns, state.last_ping_ns);
    std::optional<vykrtc::VideoFrameGeometry> geometry = stats.frame_geometry;
    if (!geometry && sink_snapshot.width > 0 && sink_snapshot.height > 0) {
      geometry = vykrtc::VideoFrameGeometry{sink_snapshot.width, sink_snapshot.height, sink_snapshot.rotation};
    }
    SendVideoMetaOnce(runtime, control_ready, geometry, state.video_meta_sent);
    PublishLiveStatuses(runtime, publishers, observer_snapshot, sink_snapshot, stats);
    PublishPeriodicDiagnostics(runtime, publishers, observer_snapshot, sink_snapshot, stats, now_ns, state);
  }
  // The edge closing the signaling connection ends the session; without this
  // status the host would wait for a first frame that never comes.
  if (state.signaling_closed && !impl.stop_requested.load()) {
    publishers->PublishStatus(7, L"Signaling connection closed by the edge.");
  }
}

bool ReceiveSignalingMessage(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                             LiveLoopState* state) {
  if (runtime == nullptr || runtime->impl == nullptr) return false;
  ControllerSession::Impl& impl = *runtime->impl;
  try {
    std::optional<std::string> text;
    {
      const auto signaling = impl.signaling.Acquire();
      if (!signaling) return false;
      text = signaling->ReceiveText();
    }
    if (!text) {
      if (state != nullptr) state->signaling_closed = true;
      return false;
    }
    const nlohmann::json message = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_discarded()) DispatchSignalingMessage(runtime, message, publishers);
    return !impl.stop_requested.load();
  } catch (const std::exception& error) {
    const bool stopping = impl.stop_requested.load();
    if (!stopping && publishers != nullptr && !IsTimeoutError(error)) {
      publishers->PublishStatus(11, Utf8ToWideOrPlaceholder(error.what()));
    }
    if (stopping) return false;
    return !impl.stop_requested.load();
  }
}

void DispatchSignalingMessage(ControllerWorkerThreadRuntime* runtime, const nlohmann::json& message,
                              const ControllerWorkerPublishers* publishers) {
  if (runtime == nullptr || runtime->impl == nullptr || !message.is_object()) return;
  ControllerSession::Impl& impl = *runtime->impl;
  const std::string type = message.value("type", std::string());
  if (type == "error") {
    if (publishers != nullptr) {
      publishers->PublishStatus(
          9, Utf8ToWideOrPlaceholder(message.value("error", std::string("received signaling error."))));
    }
  } else if (type == "candidate") {
    if (auto candidate = vykrtc::ParseCandidateMessage(message)) {
      if (const auto session = impl.session.Acquire()) session->AddRemoteIceCandidate(*candidate);
    }
  } else if (type == "answer") {
    if (auto answer = vykrtc::ParseAnswerMessage(message)) {
      if (const auto session = impl.session.Acquire()) session->SetRemoteDescription(*answer);
    }
  }
}

bool IsTimeoutError(const std::exception& error) {
  return std::string_view(error.what()).find("timed out") != std::string_view::npos;
}

void SendPingIfDue(ControllerWorkerThreadRuntime* runtime, bool control_ready, int64_t now_ns,
                   int64_t& last_ping_ns) {
  if (runtime == nullptr || runtime->impl == nullptr || !control_ready) return;
  if (last_ping_ns != 0 && now_ns - last_ping_ns < kPingIntervalNs) return;
  const auto session = runtime->impl->session.Acquire();
  if (session && session->SendControl(DumpCompactJson(BuildPingMessage()))) last_ping_ns = now_ns;
}

void SendVideoMetaOnce(ControllerWorkerThreadRuntime* runtime, bool control_ready,
                       const std::optional<vykrtc::VideoFrameGeometry>& geometry, bool& video_meta_sent) {
  if (runtime == nullptr || runtime->impl == nullptr || !control_ready || video_meta_sent || !geometry) return;
  const auto session = runtime->impl->session.Acquire();
  if (session && session->SendControl(DumpCompactJson(BuildVideoMetaMessage(geometry->width, geometry->height)))) {
    video_meta_sent = true;
  }
}

// Published on every pass, changed or not: the host's caption goes back to
// the live status after a passing error status.
void PublishLiveStatuses(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                         const SessionObserverSnapshot& observer, const VideoSinkSnapshot& sink,
                         const vykrtc::SessionStats& stats) {
  if (runtime == nullptr || runtime->impl == nullptr || publishers == nullptr || !runtime->impl->runtime) return;
  if (FirstFrameSeen(sink, stats)) {
    publishers->PublishStatus(6, L"First frame received via " +
                                     Utf8ToWideOrPlaceholder(std::string(runtime->impl->runtime->PlatformH265Backend())) +
                                     L".");
  } else if (observer.transport_connected || stats.transport_connected) {
    publishers->PublishStatus(5, std::wstring());
  }
  if (!observer.error.empty()) publishers->PublishStatus(10, Utf8ToWideOrPlaceholder(observer.error));
}

void PublishPeriodicDiagnostics(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                                const SessionObserverSnapshot& observer, const VideoSinkSnapshot& sink,
                                const vykrtc::SessionStats& stats, int64_t now_ns, LiveLoopState& state) {
  if (runtime == nullptr || runtime->impl == nullptr || publishers == nullptr || !runtime->impl->runtime) return;
  const bool first_frame = FirstFrameSeen(sink, stats);
  const int64_t interval = first_frame ? kDiagnosticsAfterFirstFrameNs : kDiagnosticsBeforeFirstFrameNs;
  if (state.last_diagnostics_ns != 0 && now_ns - state.last_diagnostics_ns < interval) return;
  state.last_diagnostics_ns = now_ns;

  const std::wstring recv_fps =
      FormatFrameRate(Widen(stats.frames_received), state.frames_received_at_rate, state.last_rate_ns, now_ns);
  const std::wstring decode_fps =
      FormatFrameRate(Widen(stats.frames_decoded), state.frames_decoded_at_rate, state.last_rate_ns, now_ns);
  state.last_rate_ns = now_ns;

  const vykrtc::RuntimeDiagnostics diagnostics = runtime->impl->runtime->GetDiagnostics();
  if (!diagnostics.decoder_nv12_stats.empty() && diagnostics.decoder_nv12_stats != state.last_direct_stats_text) {
    state.last_direct_stats_text = diagnostics.decoder_nv12_stats;
    publishers->PublishEvent(2, FormatDecoderDirectStatsLine(diagnostics));
  }
  if (!diagnostics.decoder_nv12_key_stats.empty() &&
      diagnostics.decoder_nv12_key_stats != state.last_direct_key_stats_text) {
    state.last_direct_key_stats_text = diagnostics.decoder_nv12_key_stats;
    publishers->PublishEvent(3, FormatDecoderDirectKeyStatsLine(diagnostics));
  }
  publishers->PublishEvent(
      4, FormatDecoderStatusLine(diagnostics, observer, sink, stats, first_frame, recv_fps, decode_fps));
}

}  // namespace velmora::app
