#pragma once
// Which session a new H.265 receive stream belongs to. The WebRTC library
// makes a stream's depacketizer knowing nothing but the codec, on the
// runtime's worker thread, while a session's remote description is being
// applied; the session marks itself as served for exactly that call, so the
// depacketizer can find the facts the description gave. A stream made at any
// other moment belongs to the runtime's only session, when there is just one.

#include <memory>
#include <mutex>
#include <vector>

#include "vykrtc/h265_stream_facts.h"

namespace vykrtc::internal {

class H265StreamDirectory {
 public:
  void Add(const std::shared_ptr<H265StreamFacts>& facts);
  void Remove(const H265StreamFacts* facts);

  // While it lives, new streams belong to `facts`. Made on the signaling
  // thread around the engine's call, so two sessions never overlap.
  class Serving {
   public:
    Serving(H265StreamDirectory& directory, std::shared_ptr<H265StreamFacts> facts);
    ~Serving();
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

   private:
    H265StreamDirectory& directory_;
    std::shared_ptr<H265StreamFacts> previous_;
  };

  // For a depacketizer being made; null when no session can be told apart.
  std::shared_ptr<H265StreamFacts> FactsForNewStream() const;

 private:
  mutable std::mutex mutex_;  // guards the members below
  std::vector<std::weak_ptr<H265StreamFacts>> sessions_;
  std::shared_ptr<H265StreamFacts> serving_;
};

// The directory of the runtime whose worker thread this is; set once on that
// thread when the runtime starts, null on every other thread. Defined beside
// the link seam that reads it, so that a runtime always links the seam in.
void AttachH265StreamDirectory(H265StreamDirectory* directory);

}  // namespace vykrtc::internal
