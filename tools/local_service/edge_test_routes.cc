#include "tools/local_service/edge_test_routes.h"

#include <utility>

#include "tools/local_service/route_support.h"

namespace velmora::local_service {

RouteRegistrar EdgeTestRoutes(std::shared_ptr<EdgeSessionRegistry> registry) {
  return [registry = std::move(registry)](httplib::Server& server, LocalServiceContext& context) {
    AddRoute(server, context, "GET", "/test/edge/sessions",
             [registry](const httplib::Request&, httplib::Response& response) {
               ReplyJson(response, 200, registry->Snapshot());
             });
    AddRoute(server, context, "POST", "/test/edge/thumbnail-fault",
             [registry](const httplib::Request& request, httplib::Response& response) {
               auto body = RequireJsonObject(request, response);
               if (!body) return;
               const auto device = body->find("device_id");
               const auto fault_text = body->find("fault");
               if (device == body->end() || !device->is_number_integer() || fault_text == body->end() ||
                   !fault_text->is_string()) {
                 return ReplyMessage(response, 400, "device_id and fault are required");
               }
               const auto fault = ParseThumbnailFault(fault_text->get<std::string>());
               if (!fault) return ReplyMessage(response, 400, "unknown fault");
               registry->SetThumbnailFault(device->get<std::int64_t>(), *fault);
               ReplyJson(response, 200, {{"ok", true}});
             });
  };
}

}  // namespace velmora::local_service
