#include "signaling/session_bootstrap.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "base/json_reading.h"
#include "service/http_request.h"
#include "signaling/reply_excerpt.h"
#include "signaling/url_parts.h"

namespace velmora {
namespace {

std::string BearerValue(const std::string& token) {
  return token.rfind("Bearer ", 0) == 0 ? token : "Bearer " + token;
}

// The text reaches the device window and the log: the body goes in as a
// short one-line excerpt without its tokens.
void ThrowOnFailedStatus(const char* label, const HttpResponse& response) {
  if (response.status_code < 200 || response.status_code > 299) {
    throw std::runtime_error(std::string(label) + " failed with HTTP " + std::to_string(response.status_code) +
                             ", body: " + ReplyExcerpt(response.body));
  }
}

// A reply holds tokens and TURN credentials: a syntax error must not quote it.
nlohmann::json ParseReply(const std::string& body) { return app::ParseJsonDocument(body); }

// Both replies are JSON objects; anything else is the library's type error.
void RequireObject(const nlohmann::json& reply) {
  if (!reply.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + reply.type_name(),
                                             &reply);
  }
}

std::string StringMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? std::string() : found->get<std::string>();
}

int CountIceServers(const nlohmann::json& ice) {
  const auto found = ice.find("iceServers");
  if (found == ice.end() || found->is_null()) {
    return 0;
  }
  if (found->is_array() || found->is_object()) {
    return static_cast<int>(found->size());
  }
  return 1;
}

std::string EdgeBaseUrl(const std::string& edge_url) {
  std::optional<std::string> base = HttpBaseUrl(edge_url);
  if (!base) {
    throw std::runtime_error("Failed to parse edge URL: " + ReplyExcerpt(edge_url));
  }
  return std::move(*base);
}

std::string TransportQuery(const ProbeConfig& config) {
  return config.transport_mode == "turn" ? "?turn=1" : "?direct=1";
}

}  // namespace

EdgeSessionInfo BootstrapEdgeSession(const ProbeConfig& config, const BootstrapOptions& options) {
  std::string service_base = config.api_base_url;
  while (!service_base.empty() && service_base.back() == '/') {
    service_base.pop_back();
  }

  nlohmann::json body = {{"device_id", config.device_id},
                         {"ttl_seconds", config.ttl_seconds},
                         {"watch", config.watch},
                         {"control", config.control},
                         {"transport_mode", config.transport_mode},
                         {"use_pro_token", config.use_pro_token}};
  if (config.watch && config.control && !config.client_id.empty()) {
    body["client_id"] = config.client_id;
    body["platform"] = config.platform.empty() ? "app" : config.platform;
  }

  HttpRequest session_request;
  session_request.method = "POST";
  session_request.url =
      service_base + (options.path.empty() ? std::string("/app-webrtc-") + kSessionCodec : options.path);
  session_request.headers = {{"Authorization", BearerValue(config.user_token)},
                             {"Content-Type", "application/json"}};
  session_request.body = body.dump();
  const HttpResponse session_response = PerformHttpRequest(session_request);
  ThrowOnFailedStatus("Session bootstrap", session_response);
  nlohmann::json session = ParseReply(session_response.body);
  RequireObject(session);

  const char* first_url = options.prefer_embed_url ? "edge_embed_url" : "edge_url";
  const char* second_url = options.prefer_embed_url ? "edge_url" : "edge_embed_url";
  std::string edge_url;
  if (session.contains(first_url)) {
    edge_url = StringMember(session, first_url);
  } else if (session.contains(second_url)) {
    edge_url = StringMember(session, second_url);
  }
  if (edge_url.empty()) {
    throw std::runtime_error("Session response did not include edge_url or edge_embed_url.");
  }

  using PickList = std::array<const char*, 4>;
  const PickList generic = {"token", "token_pro", nullptr, nullptr};
  const PickList pro = {"token_pro_h265", "token_h265", "token_pro", "token"};
  const PickList standard = {"token_h265", "token", "token_pro_h265", "token_pro"};
  const PickList& picks = options.token_mode == 1 ? generic : (config.use_pro_token ? pro : standard);
  // Every token member is read (and type-checked) whatever the pick list.
  const std::pair<const char*, std::string> tokens[] = {{"token", StringMember(session, "token")},
                                                        {"token_pro", StringMember(session, "token_pro")},
                                                        {"token_h265", StringMember(session, "token_h265")},
                                                        {"token_pro_h265", StringMember(session, "token_pro_h265")}};
  auto token_of = [&](const char* key) {
    for (const auto& [name, value] : tokens) {
      if (std::string_view(name) == key) return value;
    }
    return std::string();
  };

  EdgeSessionInfo info;
  for (const char* key : picks) {
    if (key == nullptr) continue;
    const std::string value = token_of(key);
    if (value.empty()) continue;
    if (info.token.empty()) {
      info.token = value;
      info.token_kind = key;
    }
    info.token_candidates += (info.token_candidates.empty() ? "" : ",") + std::string(key);
  }
  if (info.token.empty()) {
    throw std::runtime_error("Session response did not include a usable token.");
  }

  info.edge_base_url = EdgeBaseUrl(edge_url);

  HttpRequest ice_request;
  ice_request.method = "GET";
  ice_request.url = info.edge_base_url + "/ice" + TransportQuery(config);
  ice_request.headers = {{"Authorization", BearerValue(info.token)}};
  const HttpResponse ice_response = PerformHttpRequest(ice_request);
  ThrowOnFailedStatus("ICE fetch", ice_response);
  nlohmann::json ice = ParseReply(ice_response.body);
  RequireObject(ice);

  std::string websocket_url;
  if (info.edge_base_url.rfind("https://", 0) == 0) {
    websocket_url = "wss://" + info.edge_base_url.substr(8);
  } else if (info.edge_base_url.rfind("http://", 0) == 0) {
    websocket_url = "ws://" + info.edge_base_url.substr(7);
  } else {
    throw std::runtime_error("Unsupported edge base URL: " + ReplyExcerpt(info.edge_base_url));
  }
  websocket_url += std::string("/ws-") + kSessionCodec + TransportQuery(config);
  if (options.panel_sub) {
    websocket_url += "&panel_sub=1";
  }
  info.websocket_url = std::move(websocket_url);

  info.h265_specific = info.token_kind == "token_h265" || info.token_kind == "token_pro_h265";
  info.session_has_token_h265 = session.contains("token_h265");
  info.session_has_token_pro_h265 = session.contains("token_pro_h265");
  info.transport_mode = session.contains("transport_mode") ? StringMember(session, "transport_mode")
                                                            : config.transport_mode;
  info.ice_server_count = CountIceServers(ice);
  info.has_primary_stream_version = session.contains("primary_stream_version");
  if (info.has_primary_stream_version) {
    info.primary_stream_version = session["primary_stream_version"];
  }
  info.session_json = std::move(session);
  info.ice_json = std::move(ice);
  return info;
}

EdgeSessionInfo BootstrapControllerSession(const ProbeConfig& config) {
  return BootstrapEdgeSession(config, BootstrapOptions{"/app-webrtc-h265", false, false, 0});
}

}  // namespace velmora
