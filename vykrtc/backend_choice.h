#pragma once
// Which H.265 back end a runtime uses: the best one the probe found, unless
// the runtime configuration (first) or VYKRTC_H265_BACKEND_OVERRIDE names one.

#include <optional>
#include <string>

#include "vykrtc/h265/backend_kind.h"
#include "vykrtc/platform_probe.h"
#include "vykrtc/runtime_records.h"

namespace vykrtc::internal {

inline constexpr const char* kBackendOverrideVariable = "VYKRTC_H265_BACKEND_OVERRIDE";

// Lower-cased alias to back-end name: "none"/"disable", "software"/"ffmpeg"/
// "ffmpeg_software", "vaapi"/"vaapi_video". Anything else gives nothing.
std::optional<std::string> NormalizeBackendName(const std::string& text);

// The normalised override and where it came from ("runtime", "env" or empty).
std::optional<std::string> ReadBackendOverride(const RuntimeConfig& config, std::string* source);

// The choice against given probe results (tests pass their own).
PlatformH265BackendStatus ChoosePlatformH265Backend(const RuntimeConfig& config,
                                                    const PlatformProbeResults& probe);
PlatformH265BackendStatus ChoosePlatformH265Backend(const RuntimeConfig& config);

PlatformH265BackendKind BackendKindFromName(const std::string& name);

}  // namespace vykrtc::internal
