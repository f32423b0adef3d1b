/*
 * Lets a test process inspect and steer the device side over HTTP. The function returned here
 * registers the handlers when it is run with a server and a context, and the handlers share the
 * state objects with whoever else holds them. Requests that carry a device_id go to one simulated
 * device; without it, some fall back to the single shared device. The simulated devices are
 * optional, so handlers check for them before use, while the other two objects are used unchecked.
 */
#include "tools/local_service/device_test_routes.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "tools/local_service/route_support.h"

namespace velmora::local_service {

namespace {

// Distinguishes an absent parameter from a present one, but not a number from other text: strtoll
// turns "12x" into 12 and "abc" into 0.
std::optional<std::int64_t> DeviceIdParameter(const httplib::Request& request) {
  if (!request.has_param("device_id")) return std::nullopt;
  return std::strtoll(request.get_param_value("device_id").c_str(), nullptr, 10);
}

}  // namespace

// device and leases must not be null. The handlers capture the pointers by value, which keeps the
// state alive for as long as they exist.
RouteRegistrar DeviceTestRoutes(std::shared_ptr<DeviceControlState> device,
                                std::shared_ptr<PrimaryStreamLeases> leases,
                                std::shared_ptr<SimulatedDevices> devices) {
  return [device = std::move(device), leases = std::move(leases), devices = std::move(devices)](
             httplib::Server& server, LocalServiceContext& context) {
    AddRoute(server, context, "GET", "/test/device/control-texts",
             [device, devices](const httplib::Request& request, httplib::Response& response) {
               const auto id = DeviceIdParameter(request);
               // An id with no matching device replies 200 with an empty list, not 404. When there
               // are no simulated devices the id is ignored and the shared device answers.
               if (id && devices) {
                 const auto found = devices->Find(*id);
                 ReplyJson(response, 200,
                           {{"texts", found ? found->control->ReceivedTexts() : std::vector<std::string>{}}});
                 return;
               }
               ReplyJson(response, 200, {{"texts", device->ReceivedTexts()}});
             });
    AddRoute(server, context, "GET", "/test/device/state",
             [devices](const httplib::Request& request, httplib::Response& response) {
               const auto id = DeviceIdParameter(request);
               // A missing id, absent simulated devices and an unknown id all end in the same 404.
               const auto found = id && devices ? devices->Find(*id) : std::nullopt;
               if (!found) return ReplyMessage(response, 404, "no such device");
               // Stays JSON null until a touch has arrived, so a test can tell "no touch yet" from
               // a touch at 0,0.
               nlohmann::json touch = nullptr;
               if (const auto last = found->picture->LastTouch()) {
                 touch = {{"action", last->action}, {"x", last->x}, {"y", last->y}, {"vw", last->vw}, {"vh", last->vh}};
               }
               ReplyJson(response, 200,
                         {{"touch", touch},
                          {"typed", found->picture->Typed()},
                          {"last_key", found->picture->LastKey()},
                          {"clipboard", found->control->Clipboard()},
                          {"channel_closed", found->control->ChannelClosed()}});
             });
    AddRoute(server, context, "POST", "/test/device/clipboard",
             [device, devices](const httplib::Request& request, httplib::Response& response) {
               auto body = RequireJsonObject(request, response);
               // On a refused body the handler adds no reply of its own; the response was handed
               // to RequireJsonObject for that.
               if (!body) return;
               const auto text = body->find("text");
               if (text == body->end() || !text->is_string()) return ReplyMessage(response, 400, "text is required");
               const auto id = body->find("device_id");
               // Only an integer id narrows the change to one device. Anything else, including the
               // string "7", takes the other branch and sets the shared device and every simulated
               // one.
               if (devices && id != body->end() && id->is_number_integer()) {
                 devices->For(id->get<std::int64_t>()).control->SetClipboard(text->get<std::string>());
               } else {
                 device->SetClipboard(text->get<std::string>());
                 if (devices) devices->SetClipboardOfAll(text->get<std::string>());
               }
               ReplyJson(response, 200, {{"ok", true}});
             });
    AddRoute(server, context, "POST", "/test/device/orientation",
             [devices](const httplib::Request& request, httplib::Response& response) {
               auto body = RequireJsonObject(request, response);
               if (!body) return;
               const auto id = body->find("device_id");
               const auto landscape = body->find("landscape");
               // The end() comparisons must precede the type checks, because an end iterator can't
               // be dereferenced. is_number_integer() also refuses 1.0.
               if (!devices || id == body->end() || !id->is_number_integer() || landscape == body->end() ||
                   !landscape->is_boolean()) {
                 return ReplyMessage(response, 400, "device_id and landscape are required");
               }
               // For() is used without a test for a missing device, unlike Find() in the state
               // route, so this route has no 404 reply.
               devices->For(id->get<std::int64_t>()).picture->SetLandscape(landscape->get<bool>());
               ReplyJson(response, 200, {{"ok", true}});
             });
    AddRoute(server, context, "POST", "/test/device/hang-up",
             [devices](const httplib::Request& request, httplib::Response& response) {
               auto body = RequireJsonObject(request, response);
               if (!body) return;
               const auto id = body->find("device_id");
               const auto type = body->find("type");
               const auto action = body->find("action");
               if (!devices || id == body->end() || !id->is_number_integer() || type == body->end() ||
                   !type->is_string() || action == body->end() || !action->is_string()) {
                 return ReplyMessage(response, 400, "device_id, type and action are required");
               }
               // This only arms the hang-up; the reply goes out without waiting for a matching
               // message to arrive.
               devices->For(id->get<std::int64_t>())
                   .control->HangUpOn(type->get<std::string>(), action->get<std::string>());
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
