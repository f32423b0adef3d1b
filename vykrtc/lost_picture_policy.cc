#include "vykrtc/lost_picture_policy.h"

#include <algorithm>

namespace vykrtc::internal {
namespace {

// A stream that stalls for minutes must not grow without bound.
constexpr size_t kMaxWaiting = 1024;
// The round trip assumed while the engine reports none (a receive-only
// stream usually has none): a wide-area one, so that a retransmission under
// way is not overtaken by a request.
constexpr int32_t kAssumedRttMs = 20;

}  // namespace

void LostPicturePolicy::OnPictureStart(int64_t now_ms, bool key) {
  if (waiting_.size() < kMaxWaiting) waiting_.push_back(now_ms);
  if (in_flight_.size() < kMaxWaiting) in_flight_.push_back(now_ms);
  if (key && last_request_ms_ && !answer_start_ms_) {
    answer_start_ms_ = now_ms;
    // Smoothed, so that one slow answer does not stretch every later wait.
    key_frame_latency_ms_ = (key_frame_latency_ms_ * 3 + (now_ms - *last_request_ms_)) / 4;
  }
}

void LostPicturePolicy::OnPictureDelivered(int64_t now_ms, bool key) {
  delivery_lag_ms_ *= 0.99;
  // Pictures leave in the order they came: a late one leaves the later ones
  // in flight. The first picture's decoder set-up, a stall that was asked
  // about and a stray entry say nothing about the lag.
  if (!in_flight_.empty()) {
    const int64_t lag = now_ms - in_flight_.front();
    if (delivered_any_ && requests_in_stall_ == 0 && lag < 500) {
      delivery_lag_ms_ = std::max(delivery_lag_ms_, static_cast<double>(lag));
    }
    in_flight_.pop_front();
  }
  // A key picture ends every picture before it, which the engine dropped.
  if (key || requests_in_stall_ > 0) in_flight_.clear();
  delivered_any_ = true;
  waiting_.clear();
  requests_in_stall_ = 0;
}

int64_t LostPicturePolicy::RepairWindowMs() const {
  const int64_t rtt = rtt_ms_.value_or(kAssumedRttMs);
  const int64_t lag = static_cast<int64_t>(delivery_lag_ms_) * 2 + 20;
  return std::clamp<int64_t>(std::max(rtt * 3 / 2 + 20, lag), 80, 500);
}

int64_t LostPicturePolicy::RequestIntervalMs() const {
  const int64_t rtt = rtt_ms_.value_or(kAssumedRttMs);
  return std::clamp<int64_t>(rtt + key_frame_latency_ms_ + RepairWindowMs(), kMinRequestIntervalMs, 2000);
}

std::optional<KeyFrameRequest> LostPicturePolicy::Poll(int64_t now_ms) {
  // Before the first picture the engine waits for its first key frame itself.
  // A picture still being received, or being decoded, is no loss: only a
  // later picture that began while an earlier one is missing, past the time
  // a retransmission would take, is.
  if (!delivered_any_ || waiting_.size() < 2) return std::nullopt;
  const int64_t window = RepairWindowMs();
  if (now_ms - waiting_.front() < window) return std::nullopt;
  if (last_request_ms_ && now_ms - *last_request_ms_ < RequestIntervalMs()) return std::nullopt;
  // The answer may still be on its way in.
  if (answer_start_ms_ && now_ms - *answer_start_ms_ < window) return std::nullopt;
  const char* reason = "picture_lost";
  if (requests_in_stall_ > 0) reason = answer_start_ms_ ? "key_frame_lost" : "no_key_frame";
  KeyFrameRequest request{reason, static_cast<int>(waiting_.size())};
  last_request_ms_ = now_ms;
  answer_start_ms_.reset();
  ++requests_in_stall_;
  return request;
}

}  // namespace vykrtc::internal
