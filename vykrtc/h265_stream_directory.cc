#include "vykrtc/h265_stream_directory.h"

#include <algorithm>
#include <utility>

namespace vykrtc::internal {

void H265StreamDirectory::Add(const std::shared_ptr<H265StreamFacts>& facts) {
  std::lock_guard lock(mutex_);
  sessions_.push_back(facts);
}

void H265StreamDirectory::Remove(const H265StreamFacts* facts) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [facts](const std::weak_ptr<H265StreamFacts>& entry) {
    const auto held = entry.lock();
    return !held || held.get() == facts;
  });
}

H265StreamDirectory::Serving::Serving(H265StreamDirectory& directory, std::shared_ptr<H265StreamFacts> facts)
    : directory_(directory) {
  std::lock_guard lock(directory_.mutex_);
  previous_ = std::exchange(directory_.serving_, std::move(facts));
}

H265StreamDirectory::Serving::~Serving() {
  std::lock_guard lock(directory_.mutex_);
  directory_.serving_ = std::move(previous_);
}

std::shared_ptr<H265StreamFacts> H265StreamDirectory::FactsForNewStream() const {
  std::lock_guard lock(mutex_);
  if (serving_) return serving_;
  std::shared_ptr<H265StreamFacts> only;
  for (const auto& entry : sessions_) {
    auto held = entry.lock();
    if (!held) continue;
    if (only) return nullptr;
    only = std::move(held);
  }
  return only;
}

}  // namespace vykrtc::internal
