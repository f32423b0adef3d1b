#include "tools/local_service/device_test_routes.h"

#include <utility>

#include "tools/local_service/route_support.h"

namespace velmora::local_service {

RouteRegistrar DeviceTestRoutes(std::shared_ptr<DeviceControlState> device,
                                std::shared_ptr<PrimaryStreamLeases> leases) {
  return [device = std::move(device), leases = std::move(leases)](httplib::Server& server,
                                                                  LocalServiceContext& context) {
    AddRoute(server, context, "GET", "/test/device/control-texts",
             [device](const httplib::Request&, httplib::Response& response) {
               ReplyJson(response, 200, {{"texts", device->ReceivedTexts()}});
             });
    AddRoute(server, context, "POST", "/test/device/clipboard",
             [device](const httplib::Request& request, httplib::Response& response) {
               auto body = RequireJsonObject(request, response);
               if (!body) return;
               const auto text = body->find("text");
               if (text == body->end() || !text->is_string()) return ReplyMessage(response, 400, "text is required");
               device->SetClipboard(text->get<std::string>());
               ReplyJson(response, 200, {{"ok", true}});
             });
    AddRoute(server, context, "POST", "/test/primary-stream/owner",
             [leases](const httplib::Request& request, httplib::Response& response) {
               auto body = RequireJsonObject(request, response);
               if (!body) return;
               const auto other = body->find("other_client_owns");
               if (other == body->end() || !other->is_boolean()) {
                 return ReplyMessage(response, 400, "other_client_owns is required");
               }
               leases->SetOtherClientOwns(other->get<bool>());
               ReplyJson(response, 200, {{"ok", true}});
             });
  };
}

}  // namespace velmora::local_service
