#include "tools/local_service/service_state.h"

#include <random>
#include <sstream>

namespace velmora::local_service {
namespace {

using nlohmann::json;

void EnsureMember(json& object, const char* key, json fallback) {
  if (!object.contains(key)) object[key] = std::move(fallback);
}

}  // namespace

ServiceState::ServiceState(json seed) : data_(std::move(seed)) {
  if (!data_.is_object()) data_ = json::object();
  EnsureMember(data_, "accounts", json::array());
  for (const char* key : {"notices", "packages", "activation_codes", "lease_auth_codes", "adb_commands"}) {
    EnsureMember(data_, key, json::array());
  }
  EnsureMember(data_, "customer_service", json{{"configured", false}, {"qr_image_url", ""}});
  EnsureMember(data_, "tokens", json::object());
  for (json& account : data_["accounts"]) {
    EnsureMember(account, "password", "");
    EnsureMember(account, "sms_code", "");
    EnsureMember(account, "password_set", true);
    for (const char* key : {"devices", "leases", "transfer_records", "groups", "files", "orders"}) {
      EnsureMember(account, key, json::array());
    }
    if (account.contains("tokens") && account["tokens"].is_array()) {
      for (const json& token : account["tokens"]) {
        data_["tokens"][token.get<std::string>()] = account.value("phone", "");
      }
    }
  }
}

std::string ServiceState::IssueToken(const std::string& phone) {
  std::random_device random;
  std::ostringstream token;
  token << "tok-" << std::hex << random() << random();
  std::lock_guard lock(mutex_);
  token << "-" << ++token_counter_;
  data_["tokens"][token.str()] = phone;
  return token.str();
}

std::optional<std::string> ServiceState::PhoneForToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  const json& tokens = data_["tokens"];
  auto it = tokens.find(token);
  if (it == tokens.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::int64_t ServiceState::NextId() {
  std::lock_guard lock(mutex_);
  return ++next_id_;
}

json ServiceState::Snapshot() {
  std::lock_guard lock(mutex_);
  return data_;
}

json* FindAccount(json& data, const std::string& phone) {
  for (json& account : data["accounts"]) {
    if (account.value("phone", "") == phone) return &account;
  }
  return nullptr;
}

}  // namespace velmora::local_service
