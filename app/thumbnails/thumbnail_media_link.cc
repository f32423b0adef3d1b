#include "app/thumbnails/thumbnail_media_link.h"

#include <utility>

#include "base/text_conversion.h"

namespace velmora::app {

ThumbnailSessionObserver::ThumbnailSessionObserver(std::function<void(std::wstring)> log, std::int64_t device_id)
    : log_(std::move(log)), device_id_(device_id) {}

void ThumbnailSessionObserver::OnLocalDescription(const vykrtc::SessionDescription& description) {
  std::lock_guard lock(mutex_);
  stored_.local_description = description;
}

void ThumbnailSessionObserver::OnLocalIceCandidate(const vykrtc::IceCandidate& candidate) {
  std::lock_guard lock(mutex_);
  stored_.local_candidates.push_back(candidate);
}

void ThumbnailSessionObserver::OnSessionLog(std::string_view line) {
  if (!log_ || line.empty()) return;
  log_(L"[thumb-rtc] device_id=" + std::to_wstring(device_id_) + L" " + Utf8ToWide(line));
}

void ThumbnailSessionObserver::OnError(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (stored_.first_error.empty()) stored_.first_error = std::string(message);
}

ThumbnailObserverSnapshot ThumbnailSessionObserver::Snapshot() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

ThumbnailVideoSink::ThumbnailVideoSink(ShellThumbnailSessionCallbacks callbacks,
                                       std::shared_ptr<const ThumbnailSessionFlags> flags,
                                       std::shared_ptr<std::atomic<bool>> first_frame)
    : callbacks_(std::move(callbacks)), flags_(std::move(flags)), first_frame_(std::move(first_frame)) {}

void ThumbnailVideoSink::OnFirstFrame() {
  if (Stopped()) return;
  if (first_frame_) first_frame_->store(true);
  if (callbacks_.on_first_frame) callbacks_.on_first_frame();
}

void ThumbnailVideoSink::OnDecodedFrame(const vykrtc::DecodedVideoFrame& frame) {
  if (Stopped() || !callbacks_.on_frame) return;
  callbacks_.on_frame(frame);
}

}  // namespace velmora::app
