#pragma once
// Records the application hands to a media runtime and gets back from it.

#include <cstdint>
#include <string>
#include <vector>

namespace vykrtc {

struct RuntimeConfig {
  bool force_relay = false;  // ICE may use relay candidates only
  // Kept for the callers' records; no back end of this platform queues output.
  bool d3d12_direct_output = false;
  std::string profile;  // exactly "interactive": zero playout delay in every session
  std::string h265_backend_override;  // "", "ffmpeg_software", "vaapi_video", "none" or an alias
  // Gather ICE candidates on 127.0.0.1 only (tests and the local demo).
  bool loopback_only = false;
};

struct PlatformAdapterInfo {
  std::string description;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsys_id = 0;
  uint32_t revision = 0;
  bool software = false;
  std::string driver_version = "unknown";
};

struct PlatformProbeReport {
  std::string dxdiag_path;  // the graphics report, UTF-8
  std::string dxdiag_status = "not_requested";
  std::vector<PlatformAdapterInfo> adapters;
  bool intel_adapter_present = false;
  std::string intel_adapter_description;
  std::string intel_driver_version = "unknown";
  bool ffmpeg_software_available = false;
  std::string ffmpeg_software_detail = "unprobed";
  bool vaapi_available = false;
  std::string vaapi_detail = "unprobed";
};

struct RuntimeDiagnostics {
  std::string status_text = "stub";
  std::string video_factory_name = "builtin";
  bool platform_h265_available = false;
  std::string platform_h265_backend = "none";
  std::string platform_h265_diagnostics = "unprobed";
  int32_t decoder_create_count = 0;
  int32_t decoder_decode_calls = 0;
  int32_t decoder_key_frames = 0;
  int32_t decoder_delta_frames = 0;
  int32_t decoder_reference_misses = 0;
  int32_t decoder_ready_drops = 0;
  std::string decoder_last_event = "uninitialized";
  std::string decoder_init_events;
  std::string decoder_nv12_stats;
  std::string decoder_nv12_key_stats;
  std::string decoder_last_frame_kind = "unknown";
  int32_t decoder_last_nal_unit_type = -1;
  bool decoder_last_irap = false;
  bool decoder_last_idr = false;
  uint64_t decoder_last_frame_bytes = 0;
  uint32_t decoder_last_rtp_timestamp = 0;
  std::vector<std::string> decoder_recent_events;
  std::vector<std::string> decoder_failure_snapshot;
  PlatformProbeReport probe_report;
};

}  // namespace vykrtc
