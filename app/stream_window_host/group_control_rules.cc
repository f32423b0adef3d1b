#include "app/stream_window_host/group_control_rules.h"

#include <unordered_set>

namespace velmora::app::stream_window_host {

std::vector<std::int64_t> NormalizeGroupDeviceIds(std::int64_t primary, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> normalized;
  std::unordered_set<std::int64_t> seen;
  if (primary > 0) {
    normalized.push_back(primary);
    seen.insert(primary);
  }
  for (const std::int64_t id : ids) {
    if (id > 0 && seen.insert(id).second) normalized.push_back(id);
  }
  return normalized;
}

std::vector<std::int64_t> SecondaryDeviceIds(std::int64_t primary, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> secondaries;
  for (const std::int64_t id : NormalizeGroupDeviceIds(primary, ids)) {
    if (id > 0 && id != primary) secondaries.push_back(id);
  }
  return secondaries;
}

velmora::ProbeConfig SecondaryConfig(const velmora::ProbeConfig& primary, std::int64_t device_id) {
  velmora::ProbeConfig config = primary;
  config.device_id = device_id;
  config.ttl_seconds = 1200;
  config.watch = false;
  config.control = true;
  return config;
}

std::chrono::milliseconds GroupTouchMoveInterval(size_t secondaries) {
  if (secondaries >= 20) return std::chrono::milliseconds(40);
  if (secondaries >= 12) return std::chrono::milliseconds(33);
  if (secondaries >= 6) return std::chrono::milliseconds(24);
  return std::chrono::milliseconds(16);
}

bool GroupMoveThrottle::Admit(Clock::time_point now, size_t secondaries) {
  if (now - last_move_at_ < GroupTouchMoveInterval(secondaries)) return false;
  last_move_at_ = now;
  return true;
}

}  // namespace velmora::app::stream_window_host
