#include "tools/local_service/edge/edge_session_book.h"

#include <random>

namespace velmora::local_service {

std::string EdgeSessionBook::NewTokenLocked(const std::string& kind, const Booking& booking) {
  std::random_device source;
  std::string token = "edge-" + kind + "-" + std::to_string(++counter_) + "-";
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    token.push_back(kDigits[source() & 0xF]);
  }
  booking_by_token_[token] = booking;
  return token;
}

BookedSession EdgeSessionBook::Book(std::int64_t device_id, const std::string& route) {
  std::lock_guard lock(mutex_);
  const Booking booking{device_id, route};
  return BookedSession{NewTokenLocked("std", booking), NewTokenLocked("pro", booking),
                       NewTokenLocked("h265", booking), NewTokenLocked("proh265", booking)};
}

std::optional<EdgeSessionInfo> EdgeSessionBook::Check(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto found = booking_by_token_.find(token);
  if (found == booking_by_token_.end()) {
    return std::nullopt;
  }
  EdgeSessionInfo info;
  info.session_token = token;
  info.device_id = std::to_string(found->second.device_id);
  info.route = found->second.route;
  return info;
}

std::int64_t EdgeSessionBook::NextPrimaryStreamVersion(std::int64_t device_id) {
  std::lock_guard lock(mutex_);
  return ++stream_versions_[device_id];
}

void EdgeSessionBook::AdjustReply(const std::string& path, SessionReplyAdjustment adjustment) {
  std::lock_guard lock(mutex_);
  adjustments_[path] = std::move(adjustment);
}

void EdgeSessionBook::ClearAdjustments() {
  std::lock_guard lock(mutex_);
  adjustments_.clear();
}

void EdgeSessionBook::ApplyAdjustment(const std::string& path, nlohmann::json& reply) const {
  std::lock_guard lock(mutex_);
  const auto found = adjustments_.find(path);
  if (found == adjustments_.end()) {
    return;
  }
  for (const auto& [key, value] : found->second.set.items()) {
    reply[key] = value;
  }
  for (const std::string& key : found->second.remove) {
    reply.erase(key);
  }
}

}  // namespace velmora::local_service
