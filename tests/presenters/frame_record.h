#pragma once
// A frame record without a picture, for tests that only look at ids and sizes.

#include <cstdint>

#include "vykrtc/decoded_video_frame.h"

namespace velmora::presenters::testing {

inline vykrtc::DecodedVideoFrame FrameRecord(uint64_t id, int32_t width = 720, int32_t height = 1280,
                                             int32_t rotation = 0) {
  vykrtc::DecodedVideoFrame frame;
  frame.frame_id = id;
  frame.width = width;
  frame.height = height;
  frame.rotation = rotation;
  return frame;
}

}  // namespace velmora::presenters::testing
