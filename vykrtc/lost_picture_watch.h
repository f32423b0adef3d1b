#pragma once
// One receive stream's watch for pictures lost for good. The stream's
// depacketizer reports packets on the engine's worker thread, the session
// reports delivered pictures on the decode thread; when a key frame should be
// asked for, the handler the session set runs on the reporting thread,
// outside the watch's lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "vykrtc/lost_picture_policy.h"

namespace vykrtc::internal {

class LostPictureWatch {
 public:
  using Handler = std::function<void(const KeyFrameRequest&)>;

  // Set by the session before its streams exist; cleared when it closes.
  void SetHandler(Handler handler);
  // Forgets every picture (a new start of the session).
  void Reset();

  void OnPacket(bool picture_start, bool key);
  void OnPictureDelivered(bool key);
  void SetRoundTrip(std::optional<int32_t> rtt_ms);

 private:
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::mutex mutex_;  // guards the members below
  LostPicturePolicy policy_;
  Handler handler_;
};

}  // namespace vykrtc::internal
