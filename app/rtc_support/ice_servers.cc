#include "app/rtc_support/ice_servers.h"

#include <utility>

namespace velmora::app {

std::vector<vykrtc::IceServer> ParseIceServers(const nlohmann::json& ice_reply) {
  std::vector<vykrtc::IceServer> servers;
  if (!ice_reply.is_object()) return servers;
  const auto list = ice_reply.find("iceServers");
  if (list == ice_reply.end() || !list->is_array()) return servers;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    vykrtc::IceServer server;
    const auto text_member = [&entry](const char* name) {
      const auto member = entry.find(name);
      return member != entry.end() && member->is_string() ? member->get<std::string>() : std::string();
    };
    server.username = text_member("username");
    server.credential = text_member("credential");
    const auto urls = entry.find("urls");
    if (urls != entry.end()) {
      if (urls->is_array()) {
        for (const auto& url : *urls) {
          if (url.is_string()) server.urls.push_back(url.get<std::string>());
        }
      } else if (urls->is_string()) {
        server.urls.push_back(urls->get<std::string>());
      }
    }
    if (!server.urls.empty()) servers.push_back(std::move(server));
  }
  return servers;
}

}  // namespace velmora::app
