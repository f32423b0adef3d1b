#pragma once
// Watches the edge's WebSockets for tests that run the local service as a
// process of its own: which sockets are open, for which device and booking
// route, and whether a peer answers on them; and per device, a fault that
// its thumbnail sessions meet when they send their offer.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/local_service/edge/edge_session_handler.h"

namespace velmora::local_service {

enum class ThumbnailFault {
  kNone,
  kNoAnswer,  // the offer is swallowed: no answer, no media
  kError,     // an "error" message comes before the answer
  kClose,     // the edge closes the WebSocket instead of answering
};

// "none", "no_answer", "error", "close"; nothing for any other text.
std::optional<ThumbnailFault> ParseThumbnailFault(const std::string& text);

class EdgeSessionRegistry : public std::enable_shared_from_this<EdgeSessionRegistry> {
 public:
  // Every handler `inner` makes (the scripted one when `inner` is empty) is
  // watched, and thumbnail offers meet their device's fault.
  EdgeSessionHandlerFactory Wrap(EdgeSessionHandlerFactory inner);

  void SetThumbnailFault(std::int64_t device_id, ThumbnailFault fault);

  // {"open_sockets": n, "peers": n, "starting": n, "most_starting": n,
  //   "sessions": [{"device_id", "route", "peer"}...]} in the order the
  // sockets opened. A thumbnail socket is starting from its opening until its
  // first offer, its close, or a newer thumbnail socket of its device;
  // most_starting is the most there ever were at once (a client keeps at most
  // two starts in flight).
  nlohmann::json Snapshot() const;

  // Used by the watched handlers.
  std::uint64_t Register(const EdgeSessionInfo& info, bool has_peer);
  void Unregister(std::uint64_t id);
  void OfferSeen(std::uint64_t id);
  ThumbnailFault FaultFor(const std::string& device_id) const;

 private:
  struct Entry {
    std::string device_id;
    std::string route;
    bool peer = false;
    bool starting = false;
  };
  int starting_ = 0;       // guarded by mutex_
  int most_starting_ = 0;  // guarded by mutex_
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Entry> open_;
  std::map<std::string, ThumbnailFault> faults_;
};

}  // namespace velmora::local_service
