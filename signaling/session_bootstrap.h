#pragma once
// Books a streaming session at the service: the session request, the edge's
// ICE servers and the URL of the edge's signaling WebSocket.

#include <string>

#include <nlohmann/json.hpp>

#include "signaling/probe_config.h"

namespace velmora {

// The session codec; it names the default session path and the WebSocket path.
inline constexpr char kSessionCodec[] = "h265";

struct BootstrapOptions {
  std::string path;  // empty: "/app-webrtc-h265"
  bool prefer_embed_url = false;
  bool panel_sub = false;
  int token_mode = 0;  // 1: generic token order; else the codec-specific order
};

// Holds the session token and both replies (TURN credentials included): keep
// it out of logs.
struct EdgeSessionInfo {
  std::string edge_base_url;
  std::string websocket_url;
  std::string token;
  std::string token_kind;
  std::string token_candidates;
  bool h265_specific = false;
  bool session_has_token_h265 = false;
  bool session_has_token_pro_h265 = false;
  std::string transport_mode;
  int ice_server_count = 0;
  bool has_primary_stream_version = false;
  nlohmann::json primary_stream_version;
  nlohmann::json session_json;
  nlohmann::json ice_json;
};

// Two synchronous requests on the calling thread. Throws std::runtime_error
// (HTTP status with a short excerpt of the body, missing edge URL or token,
// unparsable edge URL, transport errors) and the JSON library's errors.
EdgeSessionInfo BootstrapEdgeSession(const ProbeConfig& config, const BootstrapOptions& options);

// The controller session's form: "/app-webrtc-h265", no embed URL, no
// panel_sub, codec-specific token order.
EdgeSessionInfo BootstrapControllerSession(const ProbeConfig& config);

}  // namespace velmora
