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
  // x265's own options; the default gives closed GOPs without reordering.
  std::string x265_options = "open-gop=0";
};

using AccessUnit = std::vector<uint8_t>;

// Encodes a moving test picture (by default closed GOPs, parameter sets
// before the first key frame) into `folder`; empty on failure.
std::vector<AccessUnit> MakeClip(const std::filesystem::path& folder, const ClipSpec& spec);

std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& stream);

bool ContainsIdr(const AccessUnit& unit);

}  // namespace vykrtc::testing
