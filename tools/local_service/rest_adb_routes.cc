// ADB commands: the catalogue for a set of devices and a run on them.
#include <sstream>

#include "tools/local_service/rest_routes.h"
#include "tools/local_service/route_support.h"

namespace velmora::local_service {
namespace {

using nlohmann::json;

std::vector<std::int64_t> ParseIdList(const std::string& text) {
  std::vector<std::int64_t> ids;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    try {
      ids.push_back(std::stoll(part));
    } catch (const std::exception&) {
      return {};
    }
  }
  return ids;
}

// The account's devices among `ids`, in the order of `ids`.
std::vector<json> OwnDevices(json& account, const std::vector<std::int64_t>& ids) {
  std::vector<json> found;
  for (std::int64_t id : ids) {
    for (const json& device : account["devices"]) {
      if (device.is_object() && device.value("id", std::int64_t{0}) == id) found.push_back(device);
    }
  }
  return found;
}

}  // namespace

void RegisterAdbRoutes(httplib::Server& server, LocalServiceContext& context) {
  AddRoute(server, context, "GET", "/adb/commands", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    const std::vector<std::int64_t> ids = ParseIdList(request.get_param_value("device_ids"));
    if (ids.empty()) return ReplyMessage(response, 400, "device_ids 无效");
    json commands = context.state.With([&](json& data) -> json {
      if (OwnDevices(*FindAccount(data, *phone), ids).size() != ids.size()) return json();
      return data["adb_commands"];
    });
    if (commands.is_null()) return ReplyMessage(response, 404, "设备不存在");
    ReplyJson(response, 200, commands);
  });

  AddRoute(server, context, "POST", "/adb/commands/run", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::int64_t command_id = body->value("command_id", std::int64_t{0});
    const std::vector<std::int64_t> ids = body->value("device_ids", std::vector<std::int64_t>{});
    int status = 200;
    std::string failure;
    json reply = context.state.With([&](json& data) -> json {
      std::string name;
      for (const json& command : data["adb_commands"]) {
        if (command.is_object() && command.value("id", std::int64_t{0}) == command_id) name = command.value("name", "");
      }
      if (name.empty()) return status = 404, failure = "命令不存在", json();
      const std::vector<json> devices = OwnDevices(*FindAccount(data, *phone), ids);
      if (devices.empty() || devices.size() != ids.size()) return status = 404, failure = "设备不存在", json();
      json results = json::array();
      int success = 0;
      for (const json& device : devices) {
        const bool ok = !device.value("adb_fail", false);
        success += ok ? 1 : 0;
        results.push_back(json{{"device_id", device["id"]}, {"cloud_no", device.value("cloud_no", "")}, {"ok", ok},
                               {"output", ok ? "done: " + name : ""}, {"error", ok ? "" : "device offline"},
                               {"executor", "node-local"}, {"duration_ms", 12}});
      }
      const int total = static_cast<int>(devices.size());
      return json{{"ok", success == total},
                  {"counts", {{"total", total}, {"success", success}, {"failed", total - success}}},
                  {"results", results}};
    });
    if (status != 200) return ReplyMessage(response, status, failure);
    ReplyJson(response, 200, reply);
  });
}

}  // namespace velmora::local_service
