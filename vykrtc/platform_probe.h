#pragma once
// The once-per-process look at what can decode H.265 here: FFmpeg's software
// decoder and a VA-API render node whose driver decodes HEVC Main, the DRM
// render nodes, and the graphics report written into the logs folder.

#include <filesystem>
#include <string>

#include "vykrtc/runtime_records.h"
#include "vykrtc/vaapi_query.h"

namespace vykrtc::internal {

struct PlatformH265BackendStatus {
  bool available = false;
  std::string backend = "none";
  std::string detail = "not_probed";
  std::string device;  // the VA-API render node that answered; empty otherwise
};

struct PlatformProbeResults {
  PlatformH265BackendStatus ffmpeg_software;
  PlatformH265BackendStatus vaapi_video;
  PlatformProbeReport report;
};

// Runs the probe the first time in the process (concurrent callers wait) and
// returns its results, fixed from then on.
const PlatformProbeResults& EnsurePlatformProbe();

// The steps, exposed for tests.
PlatformH265BackendStatus ProbeFfmpegSoftwareHevc();
// The first render node under `dri_folder` whose VA-API driver decodes HEVC
// Main; `query` asks one node (tests pass their own).
PlatformH265BackendStatus ProbeVaapiHevc(const std::filesystem::path& dri_folder,
                                         const VaapiNodeQuery& query = QueryVaapiNode);
std::vector<PlatformAdapterInfo> EnumeratePlatformAdapters(const std::filesystem::path& drm_class_folder);
// Writes <logs>/dxdiag.txt once: "existing" when a non-empty report is there,
// else "written", or "write_failed:<errno>", or "exception:<text>".
void RequestGraphicsReport(const std::filesystem::path& logs_folder, const PlatformProbeResults& results,
                           std::string* path, std::string* status);

}  // namespace vykrtc::internal
