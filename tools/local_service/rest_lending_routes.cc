// Lending a device by authorisation code or directly, transfers, and
// stopping or changing a lending. Each asks for the holder's phone and
// password again.
#include "tools/local_service/rest_routes.h"
#include "tools/local_service/route_support.h"

namespace velmora::local_service {
namespace {

using nlohmann::json;

json* FindDevice(json& account, std::int64_t id) {
  for (json& device : account["devices"]) {
    if (device.is_object() && device.value("id", std::int64_t{0}) == id) return &device;
  }
  return nullptr;
}

json* FindLeaseOfDevice(json& account, std::int64_t device_id) {
  for (json& lease : account["leases"]) {
    if (lease.is_object() && lease.contains("device") && lease["device"].is_object() &&
        lease["device"].value("id", std::int64_t{0}) == device_id) {
      return &lease;
    }
  }
  return nullptr;
}

json* FindRecord(json& account, std::int64_t id) {
  for (json& record : account["transfer_records"]) {
    if (record.is_object() && record.value("id", std::int64_t{0}) == id) return &record;
  }
  return nullptr;
}

// The verify members must name the signed-in account and its password.
bool Verified(const json& account, const json& body) {
  return body.value("verify_phone", "") == account.value("phone", "") &&
         !account.value("password", "").empty() && body.value("verify_password", "") == account.value("password", "");
}

struct Outcome {
  int status = 200;
  std::string message;
  json reply = json{{"ok", true}};
};

// `fresh_id` is a new id taken before the state is locked.
using LendingAction = std::function<Outcome(json& data, json& account, const json& body, std::int64_t fresh_id)>;

void AddLendingRoute(httplib::Server& server, LocalServiceContext& context, const std::string& path,
                     LendingAction action) {
  AddRoute(server, context, "POST", path, [&context, action = std::move(action)](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::int64_t fresh_id = context.state.NextId();
    Outcome outcome = context.state.With([&](json& data) {
      json& account = *FindAccount(data, *phone);
      if (!Verified(account, *body)) return Outcome{403, "身份验证失败", json()};
      return action(data, account, *body, fresh_id);
    });
    if (outcome.status != 200) return ReplyMessage(response, outcome.status, outcome.message);
    ReplyJson(response, 200, outcome.reply);
  });
}

}  // namespace

void RegisterLendingRoutes(httplib::Server& server, LocalServiceContext& context) {
  AddLendingRoute(server, context, "/lease-auth-codes/generate", [](json& data, json& account, const json& body, std::int64_t) {
    const std::int64_t device_id = body.value("device_id", std::int64_t{0});
    const std::int64_t seconds = body.value("duration_seconds", std::int64_t{0});
    json* device = FindDevice(account, device_id);
    json* lease = FindLeaseOfDevice(account, device_id);
    if (device == nullptr || lease == nullptr) return Outcome{404, "设备不存在", json()};
    if (seconds <= 0) return Outcome{400, "授权时长无效", json()};
    const std::string code = "LA" + std::to_string(data["lease_auth_codes"].size() + 1000);
    const std::string label = device->value("remark", "").empty() ? device->value("cloud_no", "") : device->value("remark", "");
    data["lease_auth_codes"].push_back(json{{"code", code}, {"device_id", device_id}, {"duration_seconds", seconds},
                                            {"device_label", label}, {"source_phone", account["phone"]}, {"used", false}});
    return Outcome{200, "", json{{"code", code}, {"device_id", device_id}, {"source_lease_id", (*lease)["id"]},
                                 {"duration_seconds", seconds}, {"end_at", UtcTimestampFromNow(seconds)},
                                 {"device_label", label}}};
  });

  AddLendingRoute(server, context, "/leases/authorize", [](json& data, json& account, const json& body, std::int64_t fresh_id) {
    const std::int64_t device_id = body.value("device_id", std::int64_t{0});
    const std::int64_t seconds = body.value("duration_seconds", std::int64_t{0});
    const std::string target_phone = body.value("target_phone", "");
    json* device = FindDevice(account, device_id);
    json* lease = FindLeaseOfDevice(account, device_id);
    if (device == nullptr || lease == nullptr) return Outcome{404, "设备不存在", json()};
    json* target = FindAccount(data, target_phone);
    if (target == nullptr || target == &account) return Outcome{404, "目标账号不存在", json()};
    const std::int64_t record_id = fresh_id;
    const std::int64_t target_lease_id = record_id + 1'000'000;
    const std::string end_at = UtcTimestampFromNow(seconds);
    json record{{"id", record_id}, {"mode", "authorize"}, {"device_id", device_id},
                {"source_lease_id", (*lease)["id"]}, {"source_phone", account["phone"]},
                {"target_phone", target_phone}, {"device_cloud_no", device->value("cloud_no", "")},
                {"duration_seconds", seconds}, {"start_at", UtcTimestampFromNow(0)}, {"end_at", end_at},
                {"created_at", UtcTimestampFromNow(0)}, {"authorize_via_code", false}, {"authorize_active", true}};
    json outgoing = record;
    outgoing["direction"] = "outgoing";
    outgoing["lease_id"] = (*lease)["id"];
    outgoing["can_stop"] = true;
    outgoing["can_update"] = true;
    account["transfer_records"].push_back(outgoing);
    json incoming = record;
    incoming["direction"] = "incoming";
    incoming["lease_id"] = target_lease_id;
    (*target)["transfer_records"].push_back(incoming);
    (*target)["devices"].push_back(*device);
    (*target)["leases"].push_back(json{{"id", target_lease_id}, {"plan", "authorize"},
                                       {"start_at", UtcTimestampFromNow(0)}, {"end_at", end_at},
                                       {"device", (*lease)["device"]}});
    return Outcome{200, "", json{{"ok", true}, {"record_id", record_id}}};
  });

  AddLendingRoute(server, context, "/leases/transfer", [](json& data, json& account, const json& body, std::int64_t) {
    const std::int64_t device_id = body.value("device_id", std::int64_t{0});
    json* target = FindAccount(data, body.value("target_phone", ""));
    if (FindDevice(account, device_id) == nullptr) return Outcome{404, "设备不存在", json()};
    if (target == nullptr || target == &account) return Outcome{404, "目标账号不存在", json()};
    for (const char* key : {"devices", "leases"}) {
      json kept = json::array();
      for (json& item : account[key]) {
        const bool moves = std::string(key) == "devices"
                               ? item.is_object() && item.value("id", std::int64_t{0}) == device_id
                               : item.is_object() && item.contains("device") && item["device"].is_object() &&
                                     item["device"].value("id", std::int64_t{0}) == device_id;
        (moves ? (*target)[key] : kept).push_back(item);
      }
      account[key] = std::move(kept);
    }
    return Outcome{};
  });

  AddLendingRoute(server, context, "/leases/authorize/stop", [](json&, json& account, const json& body, std::int64_t) {
    json* record = FindRecord(account, body.value("record_id", std::int64_t{0}));
    if (record == nullptr) return Outcome{404, "授权记录不存在", json()};
    if (!record->value("can_stop", false)) return Outcome{400, "该授权不能停止", json()};
    (*record)["authorize_active"] = false;
    (*record)["can_stop"] = false;
    (*record)["can_update"] = false;
    return Outcome{};
  });

  AddLendingRoute(server, context, "/leases/authorize/update", [](json&, json& account, const json& body, std::int64_t) {
    json* record = FindRecord(account, body.value("record_id", std::int64_t{0}));
    if (record == nullptr) return Outcome{404, "授权记录不存在", json()};
    if (!record->value("can_update", false)) return Outcome{400, "该授权不能修改", json()};
    const std::string end_at = body.value("end_at", "");
    if (end_at.empty()) return Outcome{400, "截止时间无效", json()};
    (*record)["end_at"] = end_at;
    return Outcome{};
  });
}

}  // namespace velmora::local_service
