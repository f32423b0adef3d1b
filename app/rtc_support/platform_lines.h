#pragma once
// The two lines that describe the machine's video platform as the media
// library probed it once per process: the graphics report with its adapters,
// and which H.265 decoding paths exist. Each user puts its own tag in front
// ("[platform]" and "[platform-hevc]" for a device window, "[thumb] platform"
// and "[thumb] platform_hevc" for a dashboard thumbnail).

#include <string>

#include "vykrtc/runtime_records.h"

namespace velmora::app {

// "<tag> dxdiag_status=... dxdiag_path=... intel_present=... intel_model=...
// intel_driver=... adapters=<FormatAdapterList>"
std::wstring FormatPlatformReportLine(const std::wstring& tag, const vykrtc::RuntimeDiagnostics& diagnostics);
// "<tag> ffmpeg_software_available=... ffmpeg_software_diag=...
// vaapi_available=... vaapi_diag=..."
std::wstring FormatPlatformHevcLine(const std::wstring& tag, const vykrtc::RuntimeDiagnostics& diagnostics);
// "none", or "#0:<description> vendor=<decimal> device=<decimal> driver=...
// software=0|1" per adapter, joined by "||".
std::wstring FormatAdapterList(const vykrtc::PlatformProbeReport& report);

}  // namespace velmora::app
