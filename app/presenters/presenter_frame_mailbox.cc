#include "app/presenters/presenter_frame_mailbox.h"

namespace velmora::presenters {

namespace {

PresentedGeometry GeometryOf(const vykrtc::DecodedVideoFrame& frame) {
  return PresentedGeometry{frame.width, frame.height, frame.rotation};
}

}  // namespace

bool PresenterFrameMailbox::Submit(const Frame& frame, std::string* refusal) {
  std::lock_guard lock(mutex_);
  const uint64_t id = frame.frame_id;
  const bool knows_later_frames =
      last_presented_id_ >= id || (pending_.has_value() && pending_->frame_id >= id);
  if (id == 1 && knows_later_frames) ForgetStreamLocked();
  if (id <= last_presented_id_) {
    if (refusal != nullptr) *refusal = "submit_stale_frame:" + std::to_string(id);
    return false;
  }
  if (pending_.has_value() && pending_->frame_id >= id) {
    if (refusal != nullptr) *refusal = "submit_non_monotonic_frame:" + std::to_string(id);
    return false;
  }
  pending_ = frame;
  return true;
}

std::optional<PresenterFrameMailbox::Frame> PresenterFrameMailbox::PeekPending(
    uint64_t* stream_epoch) const {
  std::lock_guard lock(mutex_);
  if (stream_epoch != nullptr) *stream_epoch = stream_epoch_;
  return pending_;
}

void PresenterFrameMailbox::MarkPresented(const Frame& frame, uint64_t stream_epoch) {
  std::lock_guard lock(mutex_);
  if (stream_epoch != stream_epoch_) return;
  last_presented_id_ = frame.frame_id;
  last_presented_geometry_ = GeometryOf(frame);
  presented_ = frame;
  if (pending_.has_value() && pending_->frame_id == frame.frame_id) pending_.reset();
}

bool PresenterFrameMailbox::RepostPresented() {
  std::lock_guard lock(mutex_);
  if (pending_.has_value() || !presented_.has_value()) return false;
  pending_ = presented_;
  return true;
}

void PresenterFrameMailbox::Clear() {
  std::lock_guard lock(mutex_);
  ForgetStreamLocked();
}

void PresenterFrameMailbox::ForgetStreamLocked() {
  ++stream_epoch_;
  pending_.reset();
  presented_.reset();
  last_presented_id_ = 0;
  last_presented_geometry_ = PresentedGeometry{};
}

bool PresenterFrameMailbox::HasFrame() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value() || last_presented_id_ != 0;
}

bool PresenterFrameMailbox::HasPending() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value();
}

int32_t PresenterFrameMailbox::PendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value() ? 1 : 0;
}

uint64_t PresenterFrameMailbox::LastPresentedId() const {
  std::lock_guard lock(mutex_);
  return last_presented_id_;
}

PresentedGeometry PresenterFrameMailbox::LastPresentedGeometry() const {
  std::lock_guard lock(mutex_);
  return last_presented_geometry_;
}

PresentedGeometry PresenterFrameMailbox::MappingGeometry() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value() ? GeometryOf(*pending_) : last_presented_geometry_;
}

}  // namespace velmora::presenters
