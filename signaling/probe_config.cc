#include "signaling/probe_config.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/json_reading.h"

namespace velmora {
namespace {

template <typename T>
void ReadOptional(const nlohmann::json& document, const char* key, T& field) {
  const auto found = document.find(key);
  if (found != document.end()) {
    field = found->template get<T>();
  }
}

void Validate(ProbeConfig& config) {
  if (config.api_base_url.empty()) {
    throw std::runtime_error("api_base_url must not be empty.");
  }
  if (config.user_token.empty()) {
    throw std::runtime_error("user_token must not be empty.");
  }
  if (config.platform.empty()) {
    config.platform = "app";
  }
  if (config.device_id < 1) {
    throw std::runtime_error("device_id must be greater than zero.");
  }
  if (config.transport_mode != "direct" && config.transport_mode != "turn") {
    throw std::runtime_error("transport_mode must be 'direct' or 'turn'.");
  }
  const std::string& backend = config.h265_backend_override;
  if (!backend.empty() && backend != "ffmpeg_software" && backend != "vaapi_video" && backend != "none") {
    throw std::runtime_error(
        "h265_backend_override must be empty, 'ffmpeg_software', 'vaapi_video', or 'none'.");
  }
}

}  // namespace

ProbeConfig LoadProbeConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("Could not open config file: " + path);
  }
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The file holds the user's token: a syntax error must not quote it.
  const nlohmann::json document = app::ParseJsonDocument(text);

  ProbeConfig config;
  config.api_base_url = document.at("api_base_url").get<std::string>();
  config.user_token = document.at("user_token").get<std::string>();
  ReadOptional(document, "client_id", config.client_id);
  ReadOptional(document, "platform", config.platform);
  config.device_id = app::JsonToInt64(document.at("device_id"));
  ReadOptional(document, "display_code", config.display_code);
  if (const auto ttl = document.find("ttl_seconds"); ttl != document.end()) {
    if (ttl->is_boolean()) {
      config.ttl_seconds = ttl->get<bool>() ? 1 : 0;
    } else {
      config.ttl_seconds = app::JsonToInt32(*ttl);
    }
  }
  ReadOptional(document, "watch", config.watch);
  ReadOptional(document, "control", config.control);
  ReadOptional(document, "transport_mode", config.transport_mode);
  ReadOptional(document, "use_pro_token", config.use_pro_token);
  ReadOptional(document, "h265_backend_override", config.h265_backend_override);

  Validate(config);
  return config;
}

}  // namespace velmora
