// Sign-in, password, customer service, the account lists, groups and remarks.
#include <algorithm>

#include "tools/local_service/rest_routes.h"
#include "tools/local_service/route_support.h"

namespace velmora::local_service {
namespace {

using nlohmann::json;

json LoginReply(LocalServiceContext& context, const std::string& phone) {
  const bool password_set = context.state.With([&](json& data) {
    json* account = FindAccount(data, phone);
    return account != nullptr && account->value("password_set", true);
  });
  return json{{"token", context.state.IssueToken(phone)}, {"password_set", password_set}};
}

// Serves one list of the signed-in account as it is stored.
void AddAccountList(httplib::Server& server, LocalServiceContext& context, const std::string& path,
                    const char* key) {
  AddRoute(server, context, "GET", path, [&context, key](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    json list = context.state.With([&](json& data) {
      json* account = FindAccount(data, *phone);
      return account != nullptr ? (*account)[key] : json::array();
    });
    ReplyJson(response, 200, list);
  });
}

bool SameGroup(const json& device, const std::string& group) {
  const std::string name = device.is_object() && device.contains("group_name") && device["group_name"].is_string()
                               ? device["group_name"].get<std::string>()
                               : std::string();
  return name == group || (group == "默认分组" && name.empty());
}

}  // namespace

void RegisterAccountRoutes(httplib::Server& server, LocalServiceContext& context) {
  AddRoute(server, context, "POST", "/auth/login/password", [&context](const httplib::Request& request, httplib::Response& response) {
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string phone = body->value("phone", "");
    const std::string password = body->value("password", "");
    if (phone.empty() || password.empty()) return ReplyMessage(response, 400, "请输入手机号和密码");
    const bool matches = context.state.With([&](json& data) {
      json* account = FindAccount(data, phone);
      return account != nullptr && !account->value("password", "").empty() && account->value("password", "") == password;
    });
    if (!matches) return ReplyMessage(response, 401, "手机号或密码错误");
    ReplyJson(response, 200, LoginReply(context, phone));
  });

  AddRoute(server, context, "POST", "/auth/sms/send", [&context](const httplib::Request& request, httplib::Response& response) {
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    if (body->value("phone", "").empty()) return ReplyMessage(response, 400, "请输入手机号");
    ReplyJson(response, 200, json{{"ok", true}});
  });

  // An unknown phone signs up: a new account without a password.
  AddRoute(server, context, "POST", "/auth/sms/verify", [&context](const httplib::Request& request, httplib::Response& response) {
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string phone = body->value("phone", "");
    const std::string code = body->value("code", "");
    if (phone.empty() || code.empty()) return ReplyMessage(response, 400, "请输入手机号和验证码");
    const bool accepted = context.state.With([&](json& data) {
      json* account = FindAccount(data, phone);
      if (account == nullptr) {
        if (code != data.value("signup_sms_code", "000000")) return false;
        data["accounts"].push_back(json{{"phone", phone}, {"password", ""}, {"sms_code", code},
                                        {"password_set", false}, {"devices", json::array()},
                                        {"leases", json::array()}, {"transfer_records", json::array()},
                                        {"groups", json::array()}, {"files", json::array()},
                                        {"orders", json::array()}});
        return true;
      }
      return !account->value("sms_code", "").empty() && account->value("sms_code", "") == code;
    });
    if (!accepted) return ReplyMessage(response, 401, "验证码错误或已过期");
    ReplyJson(response, 200, LoginReply(context, phone));
  });

  AddRoute(server, context, "POST", "/auth/password/set", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string password = body->value("password", "");
    if (password.size() < 6) return ReplyMessage(response, 400, "密码至少 6 位");
    context.state.With([&](json& data) {
      json* account = FindAccount(data, *phone);
      (*account)["password"] = password;
      (*account)["password_set"] = true;
    });
    ReplyJson(response, 200, json{{"ok", true}});
  });

  AddRoute(server, context, "POST", "/me/password", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string current = body->value("current_password", "");
    const std::string next = body->value("new_password", "");
    if (next.size() < 6) return ReplyMessage(response, 400, "新密码至少 6 位");
    const bool changed = context.state.With([&](json& data) {
      json* account = FindAccount(data, *phone);
      if (account->value("password_set", true) && account->value("password", "") != current) return false;
      (*account)["password"] = next;
      (*account)["password_set"] = true;
      return true;
    });
    if (!changed) return ReplyMessage(response, 400, "当前密码错误");
    ReplyJson(response, 200, json{{"ok", true}});
  });

  AddRoute(server, context, "GET", "/customer-service", [&context](const httplib::Request& request, httplib::Response& response) {
    if (!RequireAccount(context, request, response)) return;
    ReplyJson(response, 200, context.state.With([](json& data) { return data["customer_service"]; }));
  });

  AddAccountList(server, context, "/devices", "devices");
  AddAccountList(server, context, "/leases", "leases");
  AddAccountList(server, context, "/leases/transfer-records", "transfer_records");
  AddAccountList(server, context, "/device-groups", "groups");

  AddRoute(server, context, "GET", "/notices", [&context](const httplib::Request& request, httplib::Response& response) {
    if (!RequireAccount(context, request, response)) return;
    ReplyJson(response, 200, context.state.With([](json& data) { return data["notices"]; }));
  });

  AddRoute(server, context, "POST", "/device-groups", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string name = body->value("group_name", "");
    if (name.empty() || name == "默认分组") return ReplyMessage(response, 400, "分组名称无效");
    const bool created = context.state.With([&](json& data) {
      json& groups = (*FindAccount(data, *phone))["groups"];
      if (std::find(groups.begin(), groups.end(), json(name)) != groups.end()) return false;
      groups.push_back(name);
      return true;
    });
    if (!created) return ReplyMessage(response, 409, "分组已存在");
    ReplyJson(response, 200, json{{"group_name", name}});
  });

  AddRoute(server, context, "POST", "/device-groups/move", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::vector<std::int64_t> ids = body->value("device_ids", std::vector<std::int64_t>{});
    const std::string target = body->value("target_group", "");
    if (ids.empty()) return ReplyMessage(response, 400, "请选择设备");
    const int moved = context.state.With([&](json& data) {
      json& account = *FindAccount(data, *phone);
      int count = 0;
      for (json& device : account["devices"]) {
        if (!device.is_object()) continue;
        if (std::find(ids.begin(), ids.end(), device.value("id", std::int64_t{0})) == ids.end()) continue;
        device["group_name"] = target == "默认分组" ? "" : target;
        ++count;
      }
      return count;
    });
    ReplyJson(response, 200, json{{"moved", moved}, {"moved_count", moved}});
  });

  AddRoute(server, context, "POST", "/device-groups/delete", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string name = body->value("group_name", "");
    const std::string move_to = body->value("move_to", "");
    const int moved = context.state.With([&](json& data) {
      json& account = *FindAccount(data, *phone);
      json& groups = account["groups"];
      auto it = std::find(groups.begin(), groups.end(), json(name));
      if (it == groups.end()) return -1;
      groups.erase(it);
      int count = 0;
      for (json& device : account["devices"]) {
        if (!SameGroup(device, name)) continue;
        device["group_name"] = move_to == "默认分组" ? "" : move_to;
        ++count;
      }
      return count;
    });
    if (moved < 0) return ReplyMessage(response, 404, "分组不存在");
    ReplyJson(response, 200, json{{"moved_count", moved}});
  });

  AddRoute(server, context, "POST", "/devices/update", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::int64_t id = body->value("device_id", std::int64_t{0});
    const std::string remark = body->value("remark", "");
    const bool found = context.state.With([&](json& data) {
      for (json& device : (*FindAccount(data, *phone))["devices"]) {
        if (device.is_object() && device.value("id", std::int64_t{0}) == id) {
          device["remark"] = remark;
          return true;
        }
      }
      return false;
    });
    if (!found) return ReplyMessage(response, 404, "设备不存在");
    ReplyJson(response, 200, json{{"ok", true}});
  });
}

}  // namespace velmora::local_service
