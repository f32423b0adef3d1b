/*
 * Stores the first-frame flag, the latest geometry and the frame statistics under one mutex, from
 * which TakeSnapshot copies a consistent set. Decoded frames also go to the host, on the thread
 * that delivers them.
 */
#include "app/controller_session/video_sink_impl.h"

#include <utility>

namespace velmora::app {

VideoSinkImpl::VideoSinkImpl(std::function<void(ControllerPresentedFrame)> on_frame)
    : on_frame_(std::move(on_frame)) {}

void VideoSinkImpl::OnFirstFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  first_frame_ = true;
}

void VideoSinkImpl::OnFrameGeometryChanged(const vykrtc::VideoFrameGeometry& geometry) {
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = geometry.width;
  height_ = geometry.height;
  rotation_ = geometry.rotation;
}

void VideoSinkImpl::OnDecodedFrame(const vykrtc::DecodedVideoFrame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    statistics_.Record(DecodedFrameFactsOf(frame));
  }
  // Called without the lock, so a slow host does not hold up TakeSnapshot and may call it itself;
  // this frame is already recorded by then.
  if (on_frame_) on_frame_(MakePresentedFrame(frame));
}

VideoSinkSnapshot VideoSinkImpl::TakeSnapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoSinkSnapshot snapshot;
  snapshot.first_frame = first_frame_;
  snapshot.width = width_;
  snapshot.height = height_;
  snapshot.rotation = rotation_;
  statistics_.FillSnapshot(snapshot);
  return snapshot;
}

}  // namespace velmora::app
