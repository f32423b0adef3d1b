#pragma once
// What a session's remote description says about its H.265 stream beyond the
// codec (parameter sets given out of band, decoding order numbers), shared
// between the session, which learns it on the application's thread, and the
// depacketizer of that stream, which reads it on the engine's worker thread.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "vykrtc/h265_parameter_sets.h"
#include "vykrtc/lost_picture_watch.h"

namespace vykrtc::internal {

class H265StreamFacts {
 public:
  void Set(H265OutOfBandParameters parameters);
  // Copies the parameters into `out` when they changed since `*generation`
  // (0 before the first call) and moves `*generation` on; one atomic load
  // when nothing changed.
  bool TakeIfChanged(uint64_t* generation, H265OutOfBandParameters* out) const;

  // What the stream's depacketizers did, for the session's diagnostics.
  void CountRefused() { refused_.fetch_add(1, std::memory_order_relaxed); }
  void CountInjection() { injections_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }
  uint64_t Injections() const { return injections_.load(std::memory_order_relaxed); }

  // Pictures of the stream lost for good, and the key frames they call for.
  LostPictureWatch& lost_pictures() { return lost_pictures_; }

 private:
  mutable std::mutex mutex_;  // guards parameters_
  H265OutOfBandParameters parameters_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> injections_{0};
  LostPictureWatch lost_pictures_;
};

}  // namespace vykrtc::internal
