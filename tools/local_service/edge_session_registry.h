#pragma once
// Watches the edge's WebSockets for tests that run the local service as a
// process of its own: which sockets are open, for which device and booking
// route, and whether a peer answers on them; and per device, a fault that
// its thumbnail sessions meet when they send their offer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // sockets opened. A thumbnail socket is starting from its opening until
  // its client has sent its offer or closed it. most_starting is the most
  // there ever were at once as a socket opened (a client keeps at most two
  // starts in flight). Where the edge can read a socket's kernel count, the
  // offer or close counts from when it reached the socket, even if a busy
  // edge read it only after a newer socket had opened: the count is of what
  // the client did.
  nlohmann::json Snapshot() const;

  // Used by the watched handlers.
  std::uint64_t Register(const EdgeSessionInfo& info, bool has_peer);
  void Unregister(std::uint64_t id);
  // A text message the client framed in `wire_bytes`; true for an offer.
  void TextSeen(std::uint64_t id, std::uint64_t wire_bytes, bool offer);
  ThumbnailFault FaultFor(const std::string& device_id) const;

 private:
  struct Entry {
    std::string device_id;
    std::string route;
    bool peer = false;
    bool starting = false;
    std::function<std::optional<EdgeReceipt>()> receipt;
    std::uint64_t handled_bytes = 0;  // the upgrade request and the texts handled so far
  };
  // The sockets that were starting as one opened: those known, and those
  // whose bytes then went beyond what the edge had handled (id -> their
  // kernel count), decided once the edge handles their offer or close.
  struct OpeningCount {
    int starting = 1;
    std::map<std::uint64_t, std::uint64_t> undecided;
  };
  void EndStart(Entry& entry);
  // `was_starting` tells, from the socket's kernel count taken at an
  // opening, whether it was still starting then; empty while it cannot tell.
  void Decide(std::uint64_t id, const std::function<std::optional<bool>(std::uint64_t bytes)>& was_starting);

  int starting_ = 0;       // guarded by mutex_
  int most_starting_ = 0;  // guarded by mutex_
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Entry> open_;
  std::vector<OpeningCount> undecided_counts_;
  std::map<std::string, ThumbnailFault> faults_;
};

}  // namespace velmora::local_service
