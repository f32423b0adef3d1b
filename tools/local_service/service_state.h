#pragma once
// The stand-in's in-memory account data, seeded from a JSON document:
//
// {"accounts": [{"phone", "password", "sms_code", "password_set", "tokens": [..],
//                "devices": [..], "leases": [..], "transfer_records": [..],
//                "groups": [..], "files": [..], "orders": [..]}],
//  "notices": [..], "packages": [..], "customer_service": {..},
//  "activation_codes": [{"code", "mode", "plan", "package_id", "used"}],
//  "lease_auth_codes": [{"code", "device_id", "duration_seconds", "used"}],
//  "adb_commands": [{"id", "name", "sort_order"}],
//  "signup_sms_code": "000000",   // signs an unknown phone up
//  "pay_orders_paid": false}      // new orders start as paid
//
//  "pay_reply": {"pay_url", "pay_qr_image", "pay_qr_code"},  // fixes these
//                                   // fields of every created order's reply
//  "update_manifest": ..,           // GET /app/windows/update.json
//  "update_package": {..}           // GET /downloads/<name> (rest_update_routes.cc)
//
// A device with "adb_fail": true fails every ADB command run on it, one with
// "push_fail": true every cloud-drive push to it. Orders change status
// through POST /test/pay/orders/status {"out_trade_no", "status", "paid_at"};
// the first paid status creates or extends the bought lease.
// List items are served as they are stored, so a seed can hold items of any
// shape, malformed ones included.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::local_service {

class ServiceState {
 public:
  explicit ServiceState(nlohmann::json seed = nlohmann::json::object());

  // Runs `action` on the whole document under the state's lock.
  template <typename Action>
  auto With(Action&& action) {
    std::lock_guard lock(mutex_);
    return action(data_);
  }

  // A new session token for the account of `phone`.
  std::string IssueToken(const std::string& phone);
  // The phone of the account a token belongs to.
  std::optional<std::string> PhoneForToken(const std::string& token);

  // Ids for new items, above any id a seed is likely to use.
  std::int64_t NextId();

  nlohmann::json Snapshot();

 private:
  std::mutex mutex_;
  nlohmann::json data_;
  std::int64_t next_id_ = 100000;
  std::uint64_t token_counter_ = 0;
};

// The account object of `phone` inside the document, or null.
nlohmann::json* FindAccount(nlohmann::json& data, const std::string& phone);

}  // namespace velmora::local_service
