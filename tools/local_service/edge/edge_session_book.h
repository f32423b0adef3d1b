#pragma once
// The sessions the stand-in's bootstrap routes booked, shared with the edge
// that accepts their tokens. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/local_service/edge/edge_session_handler.h"

namespace velmora::local_service {

struct BookedSession {
  std::string token;
  std::string token_pro;
  std::string token_h265;
  std::string token_pro_h265;
};

// How a test wants the session reply of one path changed: members set (any
// JSON value, null included) and members removed.
struct SessionReplyAdjustment {
  nlohmann::json set = nlohmann::json::object();
  std::vector<std::string> remove;
};

class EdgeSessionBook {
 public:
  // Four fresh tokens, each valid at the edge for `device_id`; `route` is
  // the bootstrap path that booked them.
  BookedSession Book(std::int64_t device_id, const std::string& route = {});
  std::optional<EdgeSessionInfo> Check(const std::string& token) const;
  // The next primary-stream version of a device (1, 2, ...).
  std::int64_t NextPrimaryStreamVersion(std::int64_t device_id);

  void AdjustReply(const std::string& path, SessionReplyAdjustment adjustment);
  void ClearAdjustments();
  void ApplyAdjustment(const std::string& path, nlohmann::json& reply) const;

 private:
  struct Booking {
    std::int64_t device_id = 0;
    std::string route;
  };
  std::string NewTokenLocked(const std::string& kind, const Booking& booking);

  mutable std::mutex mutex_;
  std::map<std::string, Booking> booking_by_token_;
  std::map<std::int64_t, std::int64_t> stream_versions_;
  std::map<std::string, SessionReplyAdjustment> adjustments_;
  std::uint64_t counter_ = 0;
};

}  // namespace velmora::local_service
