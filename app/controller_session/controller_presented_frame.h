#pragma once
// One decoded frame handed to the host. The metadata follows the decoder's
// frame record one to one; `picture` shares the decoded FFmpeg picture, so
// the pixels stay valid while any copy of the record exists.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/controller_session/frame_statistics.h"
#include "vykrtc/decoded_video_frame.h"

namespace velmora::app {

struct ControllerPresentedFrame {
  int32_t kind = 0;  // 0: a decoded frame in memory (the only kind here)
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;      // degrees, as the media frame carries it
  int32_t pixel_format = 0;  // AVPixelFormat of `picture`
  int32_t array_slice = 0;   // always 0: pictures are not in texture arrays
  int64_t timestamp_us = 0;
  uint32_t rtp_ts = 0;
  int32_t poc = 0;
  int32_t slice_type = -1;
  uint32_t requested_refs = 0;
  uint32_t requested_before = 0;
  uint32_t requested_after = 0;
  uint32_t refs = 0;
  std::optional<int32_t> req_poc;
  std::optional<int32_t> resolved_poc;
  bool irap = false;
  bool idr = false;
  std::shared_ptr<const AVFrame> picture;
  uint64_t frame_id = 0;  // the presenters' mailbox orders frames by it
};

ControllerPresentedFrame MakePresentedFrame(const vykrtc::DecodedVideoFrame& frame);
DecodedFrameFacts DecodedFrameFactsOf(const vykrtc::DecodedVideoFrame& frame);

}  // namespace velmora::app
