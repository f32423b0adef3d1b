#pragma once
// The stream configuration file: everything one live connection to one
// device needs before it can book a session at the service.

#include <cstdint>
#include <string>

namespace velmora {

struct ProbeConfig {
  std::string api_base_url;
  std::string user_token;
  std::string client_id;
  std::string platform = "app";
  std::int64_t device_id = 0;
  std::string display_code;
  std::int32_t ttl_seconds = 1200;
  bool watch = true;
  bool control = true;
  std::string transport_mode = "direct";
  bool use_pro_token = false;
  // Empty, "ffmpeg_software", "vaapi_video" or "none".
  std::string h265_backend_override;
};

// Reads, completes and validates one configuration file. Throws
// std::runtime_error for an unreadable file or a broken rule and lets the
// JSON library's exceptions pass for malformed JSON, a missing required key
// or a value of the wrong type.
ProbeConfig LoadProbeConfig(const std::string& path);

}  // namespace velmora
