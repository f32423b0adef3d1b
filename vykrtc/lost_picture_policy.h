#pragma once
// When a receive stream should ask its sender for a key frame: a picture was
// lost for good (later pictures keep arriving while nothing reaches the
// application, for longer than a retransmission could take), and the last
// request had its time to be answered. Plain logic on times in milliseconds,
// so that it can be driven without an engine.

#include <cstdint>
#include <deque>
#include <optional>

namespace vykrtc::internal {

struct KeyFrameRequest {
  // "picture_lost": the first request of a stall; "key_frame_lost": a key
  // frame came after the last request and did not arrive whole either;
  // "no_key_frame": the last request went unanswered.
  const char* reason = "";
  // Pictures begun since the last one the application got.
  int frames_waiting = 0;
};

class LostPicturePolicy {
 public:
  // Requests come at most this often, whatever the round trip says.
  static constexpr int64_t kMinRequestIntervalMs = 200;

  // The first packet of a picture arrived.
  void OnPictureStart(int64_t now_ms, bool key);
  // A decoded picture reached the application; `key`: an IRAP picture, which
  // ends everything begun before it.
  void OnPictureDelivered(int64_t now_ms, bool key);
  // The round trip, when the engine knows it.
  void SetRoundTrip(std::optional<int32_t> rtt_ms) { rtt_ms_ = rtt_ms; }
  // Whether to ask for a key frame now; a returned request counts as made.
  std::optional<KeyFrameRequest> Poll(int64_t now_ms);

  // How long a gap may wait for a retransmission before it counts as lost.
  int64_t RepairWindowMs() const;
  // The shortest time between two requests of one stall.
  int64_t RequestIntervalMs() const;

 private:
  std::deque<int64_t> waiting_;  // start times of pictures since the last delivery
  // Start times of pictures not yet delivered, matched to deliveries in
  // order, for the delivery lag below only.
  std::deque<int64_t> in_flight_;
  bool delivered_any_ = false;
  std::optional<int32_t> rtt_ms_;
  std::optional<int64_t> last_request_ms_;
  int requests_in_stall_ = 0;
  // The first key frame begun after the last request, if any.
  std::optional<int64_t> answer_start_ms_;
  int64_t key_frame_latency_ms_ = 100;  // from a request to its key frame's first packet
  // The longest recent time from a picture's first packet to its delivery
  // outside a stall (assembly, a repaired loss, decoding on a busy machine),
  // decaying: a picture that is merely late is not taken for a lost one.
  double delivery_lag_ms_ = 0;
};

}  // namespace vykrtc::internal
