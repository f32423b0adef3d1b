/*
 * Puts one lock and a steady clock around the loss policy: packets and deliveries feed it, and
 * only a packet can lead to a handler call.
 */
#include "vykrtc/lost_picture_watch.h"

namespace vykrtc::internal {

void LostPictureWatch::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void LostPictureWatch::Reset() {
  std::lock_guard lock(mutex_);
  policy_ = LostPicturePolicy();
}

void LostPictureWatch::OnPacket(bool picture_start, bool key) {
  std::optional<KeyFrameRequest> request;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const int64_t now = NowMs();
    if (picture_start) policy_.OnPictureStart(now, key);
    // Polled after the start is recorded, so that a picture beginning now already counts among the
    // waiting ones.
    request = policy_.Poll(now);
    if (request) handler = handler_;
  }
  if (request && handler) handler(*request);
}

void LostPictureWatch::OnPictureDelivered(bool key) {
  std::lock_guard lock(mutex_);
  policy_.OnPictureDelivered(NowMs(), key);
}

void LostPictureWatch::SetRoundTrip(std::optional<int32_t> rtt_ms) {
  std::lock_guard lock(mutex_);
  policy_.SetRoundTrip(rtt_ms);
}

}  // namespace vykrtc::internal
