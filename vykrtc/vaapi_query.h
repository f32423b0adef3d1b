#pragma once
// Asks one DRM render node through libva whether it can decode H.265 Main:
// a node that merely opens says nothing about HEVC.

#include <filesystem>
#include <functional>
#include <string>

namespace vykrtc::internal {

struct VaapiNodeAnswer {
  bool initialized = false;  // the node opened and VA-API started on it
  bool hevc_main_decode = false;  // VAProfileHEVCMain with a decode (VLD) entry point
  std::string driver;  // the driver's vendor text, when it started
  std::string error;   // why it did not start
};

using VaapiNodeQuery = std::function<VaapiNodeAnswer(const std::filesystem::path& node)>;

VaapiNodeAnswer QueryVaapiNode(const std::filesystem::path& node);

}  // namespace vykrtc::internal
