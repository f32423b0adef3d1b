#pragma once
// Plain records that a media session exchanges with the application.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vykrtc {

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

struct SessionConfig {
  std::vector<IceServer> ice_servers;
  bool watch = false;
  bool control = false;
  bool no_video = false;
  std::string preferred_video_codec;
};

struct SessionDescription {
  std::string type;  // "offer", "answer", ...
  std::string sdp;
};

struct IceCandidate {
  std::string sdp_mid;
  int32_t sdp_mline_index = 0;
  std::string candidate;  // the candidate attribute text
};

struct VideoFrameGeometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;  // degrees: 0, 90, 180 or 270
  friend bool operator==(const VideoFrameGeometry&, const VideoFrameGeometry&) = default;
};

struct SessionStats {
  bool transport_connected = false;
  bool control_open = false;
  bool first_frame_delivered = false;
  uint32_t control_messages_received = 0;
  std::optional<int32_t> network_rtt_ms;
  std::optional<int32_t> jitter_buffer_ms;
  std::optional<uint32_t> frames_received;
  std::optional<uint32_t> frames_decoded;
  std::optional<uint32_t> key_frames_decoded;
  std::optional<uint32_t> packets_received;
  std::optional<int32_t> packets_lost;
  std::optional<uint32_t> pli_count;
  std::optional<uint32_t> fir_count;
  std::optional<uint32_t> freeze_count;
  std::string decoder_implementation;
  std::optional<VideoFrameGeometry> frame_geometry;
  // H.265 RTP payloads refused as cut or malformed, and key frames that got
  // the parameter sets they arrived without put in front of them.
  uint64_t h265_payloads_refused = 0;
  uint64_t h265_key_frames_given_parameter_sets = 0;
  // Key frames this session asked its sender for because a picture was lost
  // for good (beside the engine's own requests, which pli_count also counts).
  uint32_t keyframe_requests = 0;
};

}  // namespace vykrtc
