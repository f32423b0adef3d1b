#include "tests/service_calls/service_test_support.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace velmora::testing {

using nlohmann::json;

std::string UtcFromNowMs(long long offset_ms) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() +
                   offset_ms;
  const std::time_t seconds = static_cast<std::time_t>(now / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03lldZ", text, now % 1000);
  return full;
}

json StandardSeed() {
  return json::parse(R"({
    "accounts": [
      {"phone": "13800000000", "password": "secret", "sms_code": "123456", "tokens": ["fixed-token"],
       "devices": [
         {"id": 1, "cloud_no": "A1", "group_name": "", "remark": "主机", "edge_id": "e1", "has_adb_commands": true},
         {"id": 2, "cloud_no": "A2", "group_name": "工作", "remark": ""},
         {"id": 3, "cloud_no": "A3", "adb_fail": true}
       ],
       "leases": [
         {"id": 11, "plan": "month", "start_at": "2024-01-01T00:00:00Z", "end_at": "2099-01-01T00:00:00Z",
          "device": {"id": 1, "cloud_no": "A1", "remark": "主机"},
          "package": {"id": 7, "name": "标准", "prices": {"day": 12.5, "month": 300}}},
         {"id": 12, "plan": "day", "end_at": "2099-01-01T00:00:00Z", "device": {"id": 2, "cloud_no": "A2"}}
       ],
       "transfer_records": [
         {"id": 21, "mode": "authorize", "direction": "outgoing", "device_id": 1, "lease_id": 11,
          "device_label": "云手机A1", "can_stop": true, "can_update": true}
       ],
       "groups": ["工作", " 工作 ", "", "默认分组", 5, null, {}],
       "files": [
         {"id": 31, "file_name": "a.txt", "file_size": 3},
         {"id": 0, "file_name": "zero"},
         {"id": 32, "file_name": ""}
       ],
       "orders": [{"id": 41, "out_trade_no": "T41", "amount": {"cent": 1250}, "status": "paid", "lease_id": null}]},
      {"phone": "13900000000", "password": "other", "tokens": ["other-token"]}
    ],
    "notices": [{"title": "维护", "content": "今晚"}, {"title": "", "content": ""}, 5, {"title": "仅标题"}],
    "packages": [{"id": 7, "name": "标准", "enabled_plans": ["day", "month"], "prices": {"day": 12.5, "month": 300}}],
    "customer_service": {"configured": true, "qr_image_url": "https://cs.invalid/qr.png"},
    "activation_codes": [
      {"code": "NEW-1", "mode": "new", "plan": "month", "package_id": 7},
      {"code": "REN-1", "mode": "renew", "plan": "day", "package_id": 7}
    ],
    "lease_auth_codes": [{"code": "LA-1", "device_id": 77, "duration_seconds": 3600, "device_label": "借来的"}],
    "adb_commands": [
      {"id": 2, "name": "重启", "sort_order": 1}, {"id": 1, "name": "清理", "sort_order": 1},
      {"id": 3, "name": "截图", "sort_order": -5}, {"id": 0, "name": "X"}, {"id": 4, "name": ""}
    ]
  })");
}

void ServiceCallTest::SetUp() {
  temp_ = std::make_unique<TempFolder>();
  folder_ = temp_->path();
  ASSERT_FALSE(folder_.empty());
  Reseed(StandardSeed());
}

void ServiceCallTest::TearDown() {
  service_.reset();
  temp_.reset();
}

void ServiceCallTest::Reseed(const json& seed) {
  service_.reset();
  local_service::LocalServiceOptions options;
  options.seed = seed;
  service_ = local_service::LocalService::Start(options);
  state_ = std::make_unique<app::ShellState>();
  state_->prefs.api_base_url = service_->BaseUrl();
  state_->prefs_path = (folder_ / "shell.local.json").wstring();
  state_->runtime->session_token = kToken;
}

void ServiceCallTest::Fail(const std::string& path, int status, const std::string& body) {
  local_service::Fault fault;
  fault.status = status;
  fault.body = body;
  service_->faults().Set(path, fault);
}

}  // namespace velmora::testing
