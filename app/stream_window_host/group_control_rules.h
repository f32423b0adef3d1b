#pragma once
// The rules of group control that need no session: which devices are the
// secondaries, what configuration each runs with, and how often a touch
// move is mirrored to them.

#include <chrono>
#include <cstdint>
#include <vector>

#include "signaling/probe_config.h"

namespace velmora::app::stream_window_host {

// The primary first (when positive), then every other positive id once, in
// the order given.
std::vector<std::int64_t> NormalizeGroupDeviceIds(std::int64_t primary, const std::vector<std::int64_t>& ids);
// The ids that are neither the primary nor invalid.
std::vector<std::int64_t> SecondaryDeviceIds(std::int64_t primary, const std::vector<std::int64_t>& ids);
// The primary's configuration for a secondary: its id, a 1200 s lifetime,
// control without video.
velmora::ProbeConfig SecondaryConfig(const velmora::ProbeConfig& primary, std::int64_t device_id);

// Minimum spacing of mirrored moves for that many secondaries.
std::chrono::milliseconds GroupTouchMoveInterval(size_t secondaries);

// One last-move time for the whole group: a move is mirrored only when the
// interval has passed since the last mirrored one.
class GroupMoveThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  void Reset(Clock::time_point now) { last_move_at_ = now; }
  bool Admit(Clock::time_point now, size_t secondaries);

 private:
  Clock::time_point last_move_at_{};
};

}  // namespace velmora::app::stream_window_host
