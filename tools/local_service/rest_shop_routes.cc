// Plans, payment orders, voucher codes and authorisation-code redemption.
#include <algorithm>
#include <cctype>
#include <ctime>

#include "tools/local_service/rest_routes.h"
#include "tools/local_service/route_support.h"

namespace velmora::local_service {
namespace {

using nlohmann::json;

long long PlanSeconds(const std::string& plan) {
  if (plan == "hour") return 3600;
  if (plan == "day") return 86400;
  if (plan == "week") return 7 * 86400;
  if (plan == "month") return 30 * 86400;
  if (plan == "year") return 365 * 86400;
  return 0;
}

json* FindById(json& list, std::int64_t id, const char* key = "id") {
  for (json& item : list) {
    if (item.is_object() && item.contains(key) && item[key].is_number() && item[key].get<std::int64_t>() == id) {
      return &item;
    }
  }
  return nullptr;
}

json* FindCode(json& list, const std::string& code) {
  for (json& item : list) {
    if (item.is_object() && item.value("code", "") == code) return &item;
  }
  return nullptr;
}

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SSZ", or 0.
long long ParseUtc(const std::string& text) {
  std::tm parts{};
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr) return 0;
  return static_cast<long long>(timegm(&parts));
}

std::string ExtendEnd(const std::string& current_end, long long seconds) {
  const long long now = static_cast<long long>(std::time(nullptr));
  const long long base = std::max(now, ParseUtc(current_end));
  return UtcTimestampFromNow(base - now + seconds);
}

json NewDevice(std::int64_t id) {
  return json{{"id", id}, {"cloud_no", "VM" + std::to_string(id)}, {"group_name", ""}, {"remark", ""},
              {"edge_id", "edge-local"}, {"created_at", UtcTimestampFromNow(0)}, {"has_adb_commands", true}};
}

json LeaseDevice(const json& device) {
  json embedded = json::object();
  for (const char* key : {"id", "cloud_no", "group_name", "remark"}) {
    if (device.contains(key)) embedded[key] = device[key];
  }
  return embedded;
}

bool IsPaidStatus(const std::string& status) {
  return status == "paid" || status == "success" || status == "paid_pending_device";
}

// A paid order's lease: the renewed one runs longer, a new one comes with a
// new device.
void GrantOrder(json& data, json& account, const json& order, std::int64_t new_id) {
  const std::string plan = order.value("plan", "");
  if (order.value("mode", "new") == "renew") {
    const std::int64_t lease_id = order["lease_id"].is_number() ? order["lease_id"].get<std::int64_t>() : 0;
    if (json* lease = FindById(account["leases"], lease_id)) {
      (*lease)["end_at"] = ExtendEnd(lease->value("end_at", ""), PlanSeconds(plan));
    }
    return;
  }
  json device = NewDevice(new_id);
  account["devices"].push_back(device);
  json lease{{"id", new_id}, {"plan", plan}, {"start_at", UtcTimestampFromNow(0)},
             {"end_at", UtcTimestampFromNow(PlanSeconds(plan))}, {"device", LeaseDevice(device)}};
  if (json* package = FindById(data["packages"], order.value("package_id", std::int64_t{0}))) lease["package"] = *package;
  account["leases"].push_back(lease);
}

}  // namespace

void RegisterShopRoutes(httplib::Server& server, LocalServiceContext& context) {
  AddRoute(server, context, "GET", "/pricing/packages", [&context](const httplib::Request& request, httplib::Response& response) {
    if (!RequireAccount(context, request, response)) return;
    ReplyJson(response, 200, context.state.With([](json& data) { return data["packages"]; }));
  });

  AddRoute(server, context, "GET", "/pay/orders", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    ReplyJson(response, 200, context.state.With([&](json& data) { return (*FindAccount(data, *phone))["orders"]; }));
  });

  AddRoute(server, context, "GET", "/pay/orders/status", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    const std::string number = request.get_param_value("out_trade_no");
    if (number.empty()) return ReplyMessage(response, 400, "缺少订单号");
    json order = context.state.With([&](json& data) {
      json* found = nullptr;
      for (json& item : (*FindAccount(data, *phone))["orders"]) {
        if (item.is_object() && item.value("out_trade_no", "") == number) found = &item;
      }
      return found != nullptr ? *found : json();
    });
    if (order.is_null()) return ReplyMessage(response, 404, "订单不存在");
    ReplyJson(response, 200, order);
  });

  AddRoute(server, context, "POST", "/pay/alipay/create", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string mode = body->value("mode", "");
    const std::string plan = body->value("plan", "");
    const std::int64_t package_id = body->value("package_id", std::int64_t{0});
    const std::int64_t lease_id = body->value("lease_id", std::int64_t{0});
    if (mode != "new" && mode != "renew") return ReplyMessage(response, 400, "下单类型无效");
    const std::int64_t order_id = context.state.NextId();
    std::string failure;
    json reply = context.state.With([&](json& data) -> json {
      json* package = FindById(data["packages"], package_id);
      if (package == nullptr) return failure = "套餐不存在", json();
      const json prices = package->value("prices", json::object());
      const double price = prices.is_object() ? prices.value(plan, 0.0) : 0.0;
      if (price <= 0) return failure = "该套餐不支持所选时长", json();
      json& account = *FindAccount(data, *phone);
      if (mode == "renew" && FindById(account["leases"], lease_id) == nullptr) return failure = "租期不存在", json();
      const std::string number = "T" + std::to_string(order_id);
      const auto cent = static_cast<std::int64_t>(price * 100 + 0.5);
      const std::string name = package->value("name", "");
      account["orders"].push_back(json{{"id", order_id}, {"package_id", package_id}, {"package_name", name},
                                       {"plan", plan}, {"amount", {{"cent", cent}, {"yuan", price}}},
                                       {"out_trade_no", number}, {"pay_channel", "alipay"}, {"pay_mode", "qr"},
                                       {"status", data.value("pay_orders_paid", false) ? "paid" : "pending"},
                                       {"lease_id", mode == "renew" ? json(lease_id) : json()}, {"mode", mode},
                                       {"created_at", UtcTimestampFromNow(0)}, {"paid_at", ""},
                                       {"closed_at", ""}, {"updated_at", UtcTimestampFromNow(0)}});
      json created{{"pay_url", "https://pay.invalid/order/" + number}, {"pay_qr_image", ""},
                   {"pay_qr_code", "https://pay.invalid/qr/" + number}, {"subject", name + " " + plan},
                   {"mode", mode}, {"out_trade_no", number}, {"pay_mode", "qr"}, {"plan", plan},
                   {"amount", {{"cent", cent}, {"yuan", price}}}, {"qr_expires_in", 900},
                   {"package", {{"id", package_id}, {"name", name}}}};
      // A test may fix what the payment fields say.
      const json fixed = data.value("pay_reply", json::object());
      for (const char* key : {"pay_url", "pay_qr_image", "pay_qr_code"}) {
        if (fixed.is_object() && fixed.contains(key)) created[key] = fixed[key];
      }
      return created;
    });
    if (!failure.empty()) return ReplyMessage(response, 400, failure);
    ReplyJson(response, 200, reply);
  });

  AddRoute(server, context, "POST", "/activation-codes/check", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string code = body->value("code", "");
    const std::string mode = body->value("mode", "");
    int status = 200;
    std::string failure;
    json reply = context.state.With([&](json& data) -> json {
      json* entry = FindCode(data["activation_codes"], code);
      if (entry == nullptr) return status = 404, failure = "激活码不存在", json();
      if (entry->value("used", false)) return status = 400, failure = "激活码已使用", json();
      if (entry->value("mode", "new") != mode) return status = 400, failure = "激活码用途不符", json();
      const std::int64_t package_id = entry->value("package_id", std::int64_t{0});
      json* package = FindById(data["packages"], package_id);
      json result{{"mode", mode}, {"plan", entry->value("plan", "")},
                  {"package", {{"id", package_id}, {"name", package ? package->value("name", "") : ""}}}};
      if (mode == "renew") {
        json devices = json::array();
        for (const json& lease : (*FindAccount(data, *phone))["leases"]) {
          if (!lease.is_object() || !lease.contains("device")) continue;
          devices.push_back(json{{"device", lease["device"]}, {"lease_id", lease.value("id", std::int64_t{0})},
                                 {"lease", {{"plan", lease.value("plan", "")}, {"end_at", lease.value("end_at", "")}}}});
        }
        result["context"] = json{{"renewable_devices", devices}};
      }
      return result;
    });
    if (status != 200) return ReplyMessage(response, status, failure);
    ReplyJson(response, 200, reply);
  });

  AddRoute(server, context, "POST", "/activation-codes/redeem", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string code = body->value("code", "");
    const std::string mode = body->value("mode", "");
    const std::int64_t device_id = body->value("device_id", std::int64_t{0});
    const std::int64_t new_id = context.state.NextId();
    int status = 200;
    std::string failure;
    json reply = context.state.With([&](json& data) -> json {
      json* entry = FindCode(data["activation_codes"], code);
      if (entry == nullptr) return status = 404, failure = "激活码不存在", json();
      if (entry->value("used", false)) return status = 400, failure = "激活码已使用", json();
      if (entry->value("mode", "new") != mode) return status = 400, failure = "激活码用途不符", json();
      const std::string plan = entry->value("plan", "");
      const std::int64_t package_id = entry->value("package_id", std::int64_t{0});
      json* package = FindById(data["packages"], package_id);
      json& account = *FindAccount(data, *phone);
      json lease;
      if (mode == "renew") {
        json* found = nullptr;
        for (json& item : account["leases"]) {
          if (item.is_object() && item.contains("device") && item["device"].value("id", std::int64_t{0}) == device_id) found = &item;
        }
        if (found == nullptr) return status = 404, failure = "续费设备不存在", json();
        (*found)["end_at"] = ExtendEnd(found->value("end_at", ""), PlanSeconds(plan));
        lease = *found;
      } else {
        json device = NewDevice(new_id);
        account["devices"].push_back(device);
        lease = json{{"id", new_id}, {"plan", plan}, {"start_at", UtcTimestampFromNow(0)},
                     {"end_at", UtcTimestampFromNow(PlanSeconds(plan))}, {"device", LeaseDevice(device)}};
        if (package != nullptr) lease["package"] = *package;
        account["leases"].push_back(lease);
      }
      (*entry)["used"] = true;
      return json{{"mode", mode}, {"plan", plan}, {"lease_id", lease["id"]}, {"device_id", lease["device"]["id"]},
                  {"end_at", lease["end_at"]}, {"package", {{"name", package ? package->value("name", "") : ""}}}};
    });
    if (status != 200) return ReplyMessage(response, status, failure);
    ReplyJson(response, 200, reply);
  });

  AddRoute(server, context, "POST", "/lease-auth-codes/redeem", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string code = body->value("code", "");
    const std::int64_t lease_id = context.state.NextId();
    const std::int64_t record_id = context.state.NextId();
    int status = 200;
    std::string failure;
    json reply = context.state.With([&](json& data) -> json {
      json* entry = FindCode(data["lease_auth_codes"], code);
      if (entry == nullptr) return status = 404, failure = "授权码不存在", json();
      if (entry->value("used", false)) return status = 400, failure = "授权码已使用", json();
      const std::int64_t device_id = entry->value("device_id", std::int64_t{0});
      const std::int64_t seconds = entry->value("duration_seconds", std::int64_t{3600});
      const std::string label = entry->value("device_label", "");
      const std::string end_at = UtcTimestampFromNow(seconds);
      json& account = *FindAccount(data, *phone);
      json device = NewDevice(device_id);
      device["remark"] = label;
      account["devices"].push_back(device);
      account["leases"].push_back(json{{"id", lease_id}, {"plan", "authorize"}, {"start_at", UtcTimestampFromNow(0)},
                                       {"end_at", end_at}, {"device", LeaseDevice(device)}});
      account["transfer_records"].push_back(json{{"id", record_id}, {"mode", "authorize"}, {"direction", "incoming"},
                                                 {"device_id", device_id}, {"lease_id", lease_id},
                                                 {"source_phone", entry->value("source_phone", "")},
                                                 {"target_phone", *phone}, {"device_label", label},
                                                 {"duration_seconds", seconds}, {"end_at", end_at},
                                                 {"authorize_via_code", true}, {"authorize_active", true}});
      (*entry)["used"] = true;
      return json{{"code", code}, {"lease_id", lease_id}, {"device_id", device_id},
                  {"duration_seconds", seconds}, {"end_at", end_at}, {"device_label", label}};
    });
    if (status != 200) return ReplyMessage(response, status, failure);
    ReplyJson(response, 200, reply);
  });

  // Test control: what the next created orders say about their payment.
  AddRoute(server, context, "POST", "/test/pay/reply", [&context](const httplib::Request& request, httplib::Response& response) {
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    context.state.With([&](json& data) { data["pay_reply"] = *body; });
    ReplyJson(response, 200, json{{"ok", true}});
  });

  // Test control: an order's new status, as the payment provider reports it.
  // The first paid status also grants what was bought.
  AddRoute(server, context, "POST", "/test/pay/orders/status", [&context](const httplib::Request& request, httplib::Response& response) {
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::string number = body->value("out_trade_no", "");
    const std::string status = body->value("status", "");
    const std::int64_t new_id = context.state.NextId();
    json order = context.state.With([&](json& data) -> json {
      for (json& account : data["accounts"]) {
        if (!account.is_object()) continue;
        for (json& item : account["orders"]) {
          if (!item.is_object() || item.value("out_trade_no", "") != number) continue;
          const bool was_paid = IsPaidStatus(item.value("status", ""));
          item["status"] = status;
          item["paid_at"] = body->value("paid_at", IsPaidStatus(status) ? UtcTimestampFromNow(0) : "");
          if (IsPaidStatus(status) && !was_paid) GrantOrder(data, account, item, new_id);
          return item;
        }
      }
      return json();
    });
    if (order.is_null()) return ReplyMessage(response, 404, "订单不存在");
    ReplyJson(response, 200, order);
  });
}

}  // namespace velmora::local_service
