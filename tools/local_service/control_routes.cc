// Fault and request-log control over HTTP, for tests that run the
// executable in a process of its own. These requests are not recorded.
#include "tools/local_service/rest_routes.h"
#include "tools/local_service/route_support.h"

namespace velmora::local_service {

using nlohmann::json;

// The handlers keep a reference to the context, so it has to outlive the server.
void RegisterControlRoutes(httplib::Server& server, LocalServiceContext& context) {
  // {"path", "status", "body", "content_type", "delay_ms", "malformed", "times", "headers"}
  server.Post("/__control/fault", [&context](const httplib::Request& request, httplib::Response& response) {
    // With exceptions switched off, malformed JSON comes back as a discarded value, which
    // is_object() refuses, so it ends in the same 400 as a missing path.
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
      return ReplyMessage(response, 400, "path missing");
    }
    // value() uses its default only when the key is absent. A key of the wrong type, such as
    // "status": "500", throws, and since Set comes last the faults are left unchanged.
    try {
      Fault fault;
      fault.status = body.value("status", 0);
      fault.body = body.value("body", "");
      fault.content_type = body.value("content_type", "application/json");
      fault.delay_ms = body.value("delay_ms", 0);
      fault.malformed = body.value("malformed", false);
      fault.times = body.value("times", -1);
      fault.headers = body.value("headers", std::map<std::string, std::string>{});
      context.faults.Set(body["path"].get<std::string>(), std::move(fault));
    } catch (const json::exception& error) {
      return ReplyMessage(response, 400, error.what());
    }
    ReplyJson(response, 200, json{{"ok", true}});
  });
  server.Post("/__control/fault/clear", [&context](const httplib::Request&, httplib::Response& response) {
    context.faults.ClearAll();
    ReplyJson(response, 200, json{{"ok", true}});
  });
  server.Get("/__control/requests", [&context](const httplib::Request&, httplib::Response& response) {
    // Starting from an explicit array makes an empty log reply [] instead of null; the headers
    // object below does the same with {}.
    json list = json::array();
    for (const RecordedRequest& recorded : context.requests.All()) {
      json headers = json::object();
      // A JSON object holds one value per name, so if a name is repeated its last value is the one
      // listed.
      for (const auto& [name, value] : recorded.headers) headers[name] = value;
      list.push_back(json{{"method", recorded.method}, {"path", recorded.path}, {"target", recorded.target},
                          {"headers", headers}, {"body", recorded.body}});
    }
    ReplyJson(response, 200, list);
  });
  server.Post("/__control/requests/clear", [&context](const httplib::Request&, httplib::Response& response) {
    context.requests.Clear();
    ReplyJson(response, 200, json{{"ok", true}});
  });
}

}  // namespace velmora::local_service
