#pragma once
// Real H.265 clips made at test time with GStreamer's x265 encoder, split into
// access units the way WebRTC hands them to a decoder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vykrtc::testing {

struct ClipSpec {
  int width = 720;
  int height = 1280;
  int frames = 12;
  int key_int = 6;
};

using AccessUnit = std::vector<uint8_t>;

// Encodes a moving test picture (closed GOP, parameter sets before each key
// frame) into `folder`; empty on failure.
std::vector<AccessUnit> MakeClip(const std::filesystem::path& folder, const ClipSpec& spec);

std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& stream);

bool ContainsIdr(const AccessUnit& unit);

}  // namespace vykrtc::testing
