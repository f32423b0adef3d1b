#pragma once

#include <cstdint>

namespace vykrtc::internal {

enum class PlatformH265BackendKind : int32_t {
  kNone = 0,
  kFfmpegSoftware = 1,
  kVaapiVideo = 2,
};

}  // namespace vykrtc::internal
