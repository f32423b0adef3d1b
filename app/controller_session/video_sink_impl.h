#pragma once
// The controller's video sink: keeps first-frame, geometry and frame
// statistics under its own mutex and hands every decoded frame to the host.

#include <functional>
#include <mutex>

#include "app/controller_session/controller_presented_frame.h"
#include "app/controller_session/frame_statistics.h"
#include "vykrtc/decoded_video_frame.h"

namespace velmora::app {

class VideoSinkImpl final : public vykrtc::VideoSink {
 public:
  explicit VideoSinkImpl(std::function<void(ControllerPresentedFrame)> on_frame);

  void OnFirstFrame() override;
  void OnFrameGeometryChanged(const vykrtc::VideoFrameGeometry& geometry) override;
  void OnDecodedFrame(const vykrtc::DecodedVideoFrame& frame) override;

  VideoSinkSnapshot TakeSnapshot() const;

 private:
  const std::function<void(ControllerPresentedFrame)> on_frame_;
  mutable std::mutex mutex_;
  bool first_frame_ = false;
  int width_ = 0;
  int height_ = 0;
  int rotation_ = 0;
  DecodedFrameStatistics statistics_;
};

}  // namespace velmora::app
