#include "vykrtc/h265_stream_facts.h"

namespace vykrtc::internal {

void H265StreamFacts::Set(H265OutOfBandParameters parameters) {
  std::lock_guard lock(mutex_);
  parameters_ = std::move(parameters);
  generation_.fetch_add(1, std::memory_order_release);
}

bool H265StreamFacts::TakeIfChanged(uint64_t* generation, H265OutOfBandParameters* out) const {
  if (generation_.load(std::memory_order_acquire) == *generation) return false;
  std::lock_guard lock(mutex_);
  *generation = generation_.load(std::memory_order_relaxed);
  *out = parameters_;
  return true;
}

}  // namespace vykrtc::internal
