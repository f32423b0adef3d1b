#include "tools/local_service/edge_session_registry.h"

#include <algorithm>
#include <utility>

#include "tools/local_service/edge/scripted_edge_handler.h"
#include "tools/local_service/peer/stream_profiles.h"

namespace velmora::local_service {
namespace {

class WatchedHandler : public EdgeSessionHandler {
 public:
  WatchedHandler(std::shared_ptr<EdgeSessionRegistry> registry, EdgeSessionInfo info, EdgeSendText send,
                 std::unique_ptr<EdgeSessionHandler> inner)
      : registry_(std::move(registry)),
        info_(std::move(info)),
        send_(std::move(send)),
        inner_(std::move(inner)),
        id_(registry_->Register(info_, inner_ != nullptr)) {}

  ~WatchedHandler() override {
    // The peer goes first: the socket counts as open until it is gone.
    inner_.reset();
    registry_->Unregister(id_);
  }

  void OnText(const std::string& text) override {
    const bool offer = IsOffer(text);
    registry_->TextSeen(id_, ClientFrameBytes(text.size()), offer);
    if (info_.route == kThumbnailSessionRoute && offer) {
      switch (registry_->FaultFor(info_.device_id)) {
        case ThumbnailFault::kNoAnswer:
          return;
        case ThumbnailFault::kError:
          if (send_) send_(nlohmann::json{{"type", "error"}, {"error", "thumbnail fault"}}.dump());
          break;
        case ThumbnailFault::kClose:
          if (info_.close) info_.close();
          return;
        case ThumbnailFault::kNone:
          break;
      }
    }
    if (inner_) inner_->OnText(text);
  }

 private:
  // A client's unfragmented text frame: header, length, mask and payload.
  static std::uint64_t ClientFrameBytes(std::uint64_t payload) {
    const std::uint64_t length_bytes = payload <= 125 ? 0 : payload <= 0xffff ? 2 : 8;
    return 2 + length_bytes + 4 + payload;
  }

  static bool IsOffer(const std::string& text) {
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    return message.is_object() && message.value("type", nlohmann::json()) == "offer";
  }

  std::shared_ptr<EdgeSessionRegistry> registry_;
  EdgeSessionInfo info_;
  EdgeSendText send_;
  std::unique_ptr<EdgeSessionHandler> inner_;
  std::uint64_t id_;
};

}  // namespace

std::optional<ThumbnailFault> ParseThumbnailFault(const std::string& text) {
  if (text == "none") return ThumbnailFault::kNone;
  if (text == "no_answer") return ThumbnailFault::kNoAnswer;
  if (text == "error") return ThumbnailFault::kError;
  if (text == "close") return ThumbnailFault::kClose;
  return std::nullopt;
}

EdgeSessionHandlerFactory EdgeSessionRegistry::Wrap(EdgeSessionHandlerFactory inner) {
  return [self = shared_from_this(), inner = std::move(inner)](
             const EdgeSessionInfo& info, EdgeSendText send) -> std::unique_ptr<EdgeSessionHandler> {
    std::unique_ptr<EdgeSessionHandler> handler = inner ? inner(info, send) : MakeScriptedEdgeHandler(info, send);
    return std::make_unique<WatchedHandler>(self, info, std::move(send), std::move(handler));
  };
}

void EdgeSessionRegistry::SetThumbnailFault(std::int64_t device_id, ThumbnailFault fault) {
  std::lock_guard lock(mutex_);
  if (fault == ThumbnailFault::kNone) {
    faults_.erase(std::to_string(device_id));
  } else {
    faults_[std::to_string(device_id)] = fault;
  }
}

nlohmann::json EdgeSessionRegistry::Snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json sessions = nlohmann::json::array();
  int peers = 0;
  for (const auto& [id, entry] : open_) {
    sessions.push_back({{"device_id", entry.device_id}, {"route", entry.route}, {"peer", entry.peer}});
    if (entry.peer) ++peers;
  }
  return {{"open_sockets", open_.size()}, {"peers", peers},           {"starting", starting_},
          {"most_starting", most_starting_}, {"sessions", std::move(sessions)}};
}

std::uint64_t EdgeSessionRegistry::Register(const EdgeSessionInfo& info, bool has_peer) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = ++next_id_;
  const bool starting = info.route == kThumbnailSessionRoute;
  if (starting) {
    // The others that were still starting as this socket opened. The edge
    // handles one socket after another, so an offer or close may have
    // reached a socket before this one opened and still wait to be read.
    OpeningCount count;
    for (auto& [other, entry] : open_) {
      if (!entry.starting) continue;
      const std::optional<EdgeReceipt> receipt = entry.receipt ? entry.receipt() : std::nullopt;
      if (receipt && receipt->shut) {
        EndStart(entry);
      } else if (receipt && receipt->bytes > entry.handled_bytes) {
        count.undecided[other] = receipt->bytes;
      } else {
        ++count.starting;
      }
    }
    if (count.undecided.empty()) {
      most_starting_ = std::max(most_starting_, count.starting);
    } else {
      undecided_counts_.push_back(std::move(count));
    }
  }
  open_[id] = Entry{info.device_id, info.route, has_peer, starting, info.receipt, info.upgrade_bytes};
  if (starting) ++starting_;
  return id;
}

void EdgeSessionRegistry::Unregister(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(id);
  if (found == open_.end()) return;
  // Closed without an offer: what came after the texts handled was the close.
  const std::uint64_t texts_end = found->second.handled_bytes;
  Decide(id, [texts_end](std::uint64_t bytes) { return bytes <= texts_end; });
  EndStart(found->second);
  open_.erase(found);
}

void EdgeSessionRegistry::TextSeen(std::uint64_t id, std::uint64_t wire_bytes, bool offer) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(id);
  if (found == open_.end()) return;
  Entry& entry = found->second;
  entry.handled_bytes += wire_bytes;
  const std::uint64_t handled = entry.handled_bytes;
  if (offer) {
    // Still starting where not all of the offer had come.
    Decide(id, [handled](std::uint64_t bytes) { return bytes < handled; });
    EndStart(entry);
  } else {
    // Everything that had come was handled, and none of it was an offer.
    Decide(id, [handled](std::uint64_t bytes) { return bytes <= handled ? std::optional(true) : std::nullopt; });
  }
}

void EdgeSessionRegistry::EndStart(Entry& entry) {
  if (!entry.starting) return;
  entry.starting = false;
  --starting_;
}

void EdgeSessionRegistry::Decide(std::uint64_t id,
                                 const std::function<std::optional<bool>(std::uint64_t bytes)>& was_starting) {
  for (auto count = undecided_counts_.begin(); count != undecided_counts_.end();) {
    const auto bytes = count->undecided.find(id);
    if (bytes != count->undecided.end()) {
      if (const std::optional<bool> starting = was_starting(bytes->second)) {
        if (*starting) ++count->starting;
        count->undecided.erase(bytes);
      }
    }
    if (count->undecided.empty()) {
      most_starting_ = std::max(most_starting_, count->starting);
      count = undecided_counts_.erase(count);
    } else {
      ++count;
    }
  }
}

ThumbnailFault EdgeSessionRegistry::FaultFor(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  const auto found = faults_.find(device_id);
  return found == faults_.end() ? ThumbnailFault::kNone : found->second;
}

}  // namespace velmora::local_service
