/*
 * Registers two POST routes that first check the account, then the body, and stop at the first
 * failure. Heartbeat answers from the shared lease state without changing which client_id it is
 * asked about, while release reads no lease state and answers with a fixed acknowledgement.
 */
#include "tools/local_service/primary_stream_routes.h"

#include <string>
#include <utility>

#include "tools/local_service/route_support.h"

namespace velmora::local_service {
namespace {

// Both calls carry {"client_id", "lease_version"?, "platform"}.
std::optional<nlohmann::json> RequireLeaseBody(const httplib::Request& request, httplib::Response& response) {
  auto body = RequireJsonObject(request, response);
  if (!body) return std::nullopt;
  const auto client_id = body->find("client_id");
  // The order matters: get<std::string>() throws on a number or null, so the type is tested first.
  // A missing, non-string or empty id all end in the same 400.
  if (client_id == body->end() || !client_id->is_string() || client_id->get<std::string>().empty()) {
    ReplyMessage(response, 400, "client_id is required");
    return std::nullopt;
  }
  return body;
}

}  // namespace

RouteRegistrar PrimaryStreamRoutes(std::shared_ptr<PrimaryStreamLeases> leases) {
  // The heartbeat handler keeps its own share of the leases, but context is held by reference and
  // must outlive the server's handlers.
  return [leases = std::move(leases)](httplib::Server& server, LocalServiceContext& context) {
    AddRoute(server, context, "POST", "/primary-stream/heartbeat",
             [leases, &context](const httplib::Request& request, httplib::Response& response) {
               if (!RequireAccount(context, request, response)) return;
               auto body = RequireLeaseBody(request, response);
               if (!body) return;
               nlohmann::json reply = {{"owner", !leases->OtherClientOwns()}};
               // Echoed unchanged, whatever its JSON type: 7 comes back as 7, and an absent
               // version adds no key.
               if (body->contains("lease_version")) reply["lease_version"] = (*body)["lease_version"];
               ReplyJson(response, 200, reply);
             });
    AddRoute(server, context, "POST", "/primary-stream/release",
             [&context](const httplib::Request& request, httplib::Response& response) {
               if (!RequireAccount(context, request, response)) return;
               if (!RequireLeaseBody(request, response)) return;
               ReplyJson(response, 200, {{"released", true}});
             });
  };
}

}  // namespace velmora::local_service
