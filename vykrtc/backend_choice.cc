#include "vykrtc/backend_choice.h"

#include <algorithm>
#include <cctype>

#include "vykrtc/environment.h"

namespace vykrtc::internal {

std::optional<std::string> NormalizeBackendName(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "none" || lower == "disable") return "none";
  if (lower == "software" || lower == "ffmpeg" || lower == "ffmpeg_software") return "ffmpeg_software";
  if (lower == "vaapi" || lower == "vaapi_video") return "vaapi_video";
  return std::nullopt;
}

std::optional<std::string> ReadBackendOverride(const RuntimeConfig& config, std::string* source) {
  source->clear();
  if (!config.h265_backend_override.empty()) {
    *source = "runtime";
    return NormalizeBackendName(config.h265_backend_override);
  }
  if (const auto value = ReadEnvironmentString(kBackendOverrideVariable)) {
    *source = "env";
    return NormalizeBackendName(*value);
  }
  return std::nullopt;
}

namespace {
// The chosen back end names the render node its decoders open.
PlatformH265BackendStatus WithDevice(PlatformH265BackendStatus choice, const PlatformProbeResults& probe) {
  if (choice.backend == "vaapi_video") choice.device = probe.vaapi_video.device;
  return choice;
}
}  // namespace

PlatformH265BackendStatus ChoosePlatformH265Backend(const RuntimeConfig& config,
                                                    const PlatformProbeResults& probe) {
  PlatformH265BackendStatus choice;
  choice.available = probe.vaapi_video.available || probe.ffmpeg_software.available;
  choice.backend = probe.vaapi_video.available      ? "vaapi_video"
                   : probe.ffmpeg_software.available ? "ffmpeg_software"
                                                     : "none";
  choice.detail = "FFMPEG: " + probe.ffmpeg_software.detail + "; VAAPI: " + probe.vaapi_video.detail;
  std::string source;
  const std::optional<std::string> name = ReadBackendOverride(config, &source);
  if (source.empty()) return WithDevice(choice, probe);
  if (!name) {
    choice.detail += "; override_invalid(" + source + ")";
    return WithDevice(choice, probe);
  }
  choice.detail += "; override(" + source + ")=" + *name;
  if (*name == "none") {
    choice.available = false;
    choice.backend = "none";
  } else if ((*name == "vaapi_video" && probe.vaapi_video.available) ||
             (*name == "ffmpeg_software" && probe.ffmpeg_software.available)) {
    choice.available = true;
    choice.backend = *name;
  } else {
    choice.available = false;
    choice.backend = "none";
    choice.detail += ":unavailable";
  }
  return WithDevice(choice, probe);
}

PlatformH265BackendStatus ChoosePlatformH265Backend(const RuntimeConfig& config) {
  return ChoosePlatformH265Backend(config, EnsurePlatformProbe());
}

PlatformH265BackendKind BackendKindFromName(const std::string& name) {
  if (name == "ffmpeg_software") return PlatformH265BackendKind::kFfmpegSoftware;
  if (name == "vaapi_video") return PlatformH265BackendKind::kVaapiVideo;
  return PlatformH265BackendKind::kNone;
}

}  // namespace vykrtc::internal
