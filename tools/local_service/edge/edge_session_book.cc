#include "tools/local_service/edge/edge_session_book.h"

#include <random>

namespace velmora::local_service {

std::string EdgeSessionBook::NewTokenLocked(const std::string& kind, std::int64_t device_id) {
  std::random_device source;
  std::string token = "edge-" + kind + "-" + std::to_string(++counter_) + "-";
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    token.push_back(kDigits[source() & 0xF]);
  }
  device_by_token_[token] = device_id;
  return token;
}

BookedSession EdgeSessionBook::Book(std::int64_t device_id) {
  std::lock_guard lock(mutex_);
  return BookedSession{NewTokenLocked("std", device_id), NewTokenLocked("pro", device_id),
                       NewTokenLocked("h265", device_id), NewTokenLocked("proh265", device_id)};
}

std::optional<EdgeSessionInfo> EdgeSessionBook::Check(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto found = device_by_token_.find(token);
  if (found == device_by_token_.end()) {
    return std::nullopt;
  }
  return EdgeSessionInfo{token, std::to_string(found->second)};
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
