#include "tools/local_service/session_routes.h"

#include "tools/local_service/route_support.h"

namespace velmora::local_service {
namespace {

using nlohmann::json;

bool BoolMember(const json& body, const char* key, bool fallback) {
  const auto found = body.find(key);
  return found != body.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

void AddSessionRoute(httplib::Server& server, LocalServiceContext& context, const std::string& path,
                     const std::shared_ptr<EdgeSessionBook>& book, const std::string& edge_base_url) {
  AddRoute(server, context, "POST", path,
           [&context, path, book, edge_base_url](const httplib::Request& request, httplib::Response& response) {
             if (!RequireAccount(context, request, response)) return;
             auto body = RequireJsonObject(request, response);
             if (!body) return;
             const auto device = body->find("device_id");
             if (device == body->end() || !device->is_number_integer() || device->get<std::int64_t>() < 1) {
               return ReplyMessage(response, 400, "设备编号无效");
             }
             const std::int64_t device_id = device->get<std::int64_t>();
             const auto transport = body->find("transport_mode");
             const std::string transport_mode =
                 transport != body->end() && transport->is_string() ? transport->get<std::string>() : "direct";

             const BookedSession session = book->Book(device_id, path);
             json reply = {{"device_id", device_id},
                           {"edge_url", edge_base_url},
                           {"edge_embed_url", edge_base_url},
                           {"token", session.token},
                           {"token_pro", session.token_pro},
                           {"token_h265", session.token_h265},
                           {"token_pro_h265", session.token_pro_h265},
                           {"transport_mode", transport_mode},
                           {"ttl_seconds", (*body)["ttl_seconds"].is_number_integer() ? (*body)["ttl_seconds"] : json(1200)}};
             // Only a client that watches and controls under its own id takes
             // the device's primary stream.
             const auto client = body->find("client_id");
             if (BoolMember(*body, "watch", true) && BoolMember(*body, "control", true) && client != body->end() &&
                 client->is_string() && !client->get<std::string>().empty()) {
               reply["primary_stream_version"] = book->NextPrimaryStreamVersion(device_id);
             }
             book->ApplyAdjustment(path, reply);
             ReplyJson(response, 200, reply);
           });
}

}  // namespace

RouteRegistrar MakeSessionRoutes(std::shared_ptr<EdgeSessionBook> book, std::string edge_base_url) {
  return [book = std::move(book), edge_base_url = std::move(edge_base_url)](httplib::Server& server,
                                                                           LocalServiceContext& context) {
    AddSessionRoute(server, context, "/app-webrtc-h265", book, edge_base_url);
    AddSessionRoute(server, context, "/sessions/h265", book, edge_base_url);
  };
}

}  // namespace velmora::local_service
