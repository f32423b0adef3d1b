#include <api/stats/rtcstats_objects.h>

#include <chrono>

#include "vykrtc/native_session.h"

namespace vykrtc::internal {
namespace {

class StatsCollectorCallback : public webrtc::RTCStatsCollectorCallback {
 public:
  explicit StatsCollectorCallback(std::shared_ptr<StatsCallbackState> state) : state_(std::move(state)) {}
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    std::lock_guard lock(state_->mutex);
    if (state_->session == nullptr || !report) return;
    state_->session->ApplyStatsReport(report);
  }

 private:
  const std::shared_ptr<StatsCallbackState> state_;
};

template <typename Out, typename T>
std::optional<Out> Optional(const webrtc::RTCStatsMember<T>& member) {
  if (!member.is_defined()) return std::nullopt;
  return static_cast<Out>(*member);
}

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SessionStats NativeSession::GetStats() {
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection;
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && peer_connection_) {
      const int64_t now = SteadyNowNs();
      if (last_stats_request_ == 0 || now - last_stats_request_ >= 1'000'000'000) {
        last_stats_request_ = now;
        peer_connection = peer_connection_;
      }
    }
  }
  if (peer_connection) {
    auto callback = rtc::make_ref_counted<StatsCollectorCallback>(stats_state_);
    peer_connection->GetStats(callback.get());
  }
  std::lock_guard lock(mutex_);
  SessionStats out = stats_;
  if (!closed_) {
    out.h265_payloads_refused = h265_facts_->Refused();
    out.h265_key_frames_given_parameter_sets = h265_facts_->Injections();
  }
  return out;
}

// Called with the statistics state's mutex held, which comes before mutex_.
void NativeSession::ApplyStatsReport(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) {
  SessionStats inbound;
  bool has_implementation = false;
  for (const auto* stream : report->GetStatsOfType<webrtc::RTCInboundRTPStreamStats>()) {
    if (!stream->kind.is_defined() || *stream->kind != "video") continue;
    inbound.frames_received = Optional<uint32_t>(stream->frames_received);
    inbound.frames_decoded = Optional<uint32_t>(stream->frames_decoded);
    inbound.key_frames_decoded = Optional<uint32_t>(stream->key_frames_decoded);
    inbound.packets_received = Optional<uint32_t>(stream->packets_received);
    inbound.packets_lost = Optional<int32_t>(stream->packets_lost);
    inbound.freeze_count = Optional<uint32_t>(stream->freeze_count);
    inbound.pli_count = Optional<uint32_t>(stream->pli_count);
    inbound.fir_count = Optional<uint32_t>(stream->fir_count);
    if (stream->jitter_buffer_delay.is_defined() && stream->jitter_buffer_emitted_count.is_defined() &&
        *stream->jitter_buffer_emitted_count != 0) {
      inbound.jitter_buffer_ms = static_cast<int32_t>(*stream->jitter_buffer_delay * 1000.0 /
                                                      static_cast<double>(*stream->jitter_buffer_emitted_count));
    }
    if (stream->decoder_implementation.is_defined()) {
      inbound.decoder_implementation = *stream->decoder_implementation;
      has_implementation = !inbound.decoder_implementation.empty();
    }
    break;
  }
  std::optional<int32_t> rtt;
  for (const auto* remote : report->GetStatsOfType<webrtc::RTCRemoteInboundRtpStreamStats>()) {
    if (!remote->round_trip_time.is_defined()) continue;
    rtt = static_cast<int32_t>(*remote->round_trip_time * 1000.0);
    break;
  }
  std::lock_guard lock(mutex_);
  stats_.frames_received = inbound.frames_received;
  stats_.frames_decoded = inbound.frames_decoded;
  stats_.key_frames_decoded = inbound.key_frames_decoded;
  stats_.packets_received = inbound.packets_received;
  stats_.packets_lost = inbound.packets_lost;
  stats_.freeze_count = inbound.freeze_count;
  stats_.pli_count = inbound.pli_count;
  stats_.fir_count = inbound.fir_count;
  stats_.jitter_buffer_ms = inbound.jitter_buffer_ms;
  if (rtt) stats_.network_rtt_ms = rtt;
  h265_facts_->lost_pictures().SetRoundTrip(stats_.network_rtt_ms);
  if (has_implementation) stats_.decoder_implementation = inbound.decoder_implementation;
}

}  // namespace vykrtc::internal
