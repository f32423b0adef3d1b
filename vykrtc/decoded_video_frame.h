#pragma once
// A decoded picture as the video sink receives it: the decoder's metadata and
// a shared holder of the FFmpeg frame the picture was decoded into. Copying
// the record adds a reference to the picture; the pixels are never copied.

#include <cstdint>
#include <memory>
#include <optional>

#include "vykrtc/session_records.h"

struct AVFrame;

namespace vykrtc {

struct DecodedVideoFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;      // degrees; the picture itself is not rotated
  int32_t pixel_format = 0;  // AVPixelFormat of `picture`
  int64_t timestamp_us = 0;
  uint32_t rtp_timestamp = 0;
  int32_t poc = 0;
  int32_t slice_type = -1;
  uint32_t requested_refs = 0;
  uint32_t requested_before = 0;
  uint32_t requested_after = 0;
  uint32_t refs = 0;
  std::optional<int32_t> requested_poc;
  std::optional<int32_t> resolved_poc;
  bool irap = false;
  bool idr = false;
  std::shared_ptr<const AVFrame> picture;
  uint64_t frame_id = 0;
};

// Implemented by the application; called on a WebRTC thread.
class VideoSink {
 public:
  virtual ~VideoSink() = default;
  virtual void OnFirstFrame() = 0;
  virtual void OnFrameGeometryChanged(const VideoFrameGeometry& geometry) = 0;
  virtual void OnDecodedFrame(const DecodedVideoFrame& frame) = 0;
};

}  // namespace vykrtc
