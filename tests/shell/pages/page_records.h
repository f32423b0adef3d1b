#pragma once
// Small account records for the feature-page tests.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "service/account_records.h"

namespace velmora::testing {

// "YYYY-MM-DDTHH:MM:SSZ" for now plus `seconds`.
inline std::string UtcIn(long long seconds) {
  const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + seconds;
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

inline DeviceRecord Device(std::int64_t id, std::string cloud_no, std::string remark = "", std::string group = "") {
  DeviceRecord device;
  device.id = id;
  device.cloud_no = std::move(cloud_no);
  device.remark = std::move(remark);
  device.group_name = std::move(group);
  return device;
}

inline LeaseRecord Lease(std::int64_t id, std::int64_t device_id, std::string end_at, std::string cloud_no = "",
                         std::string remark = "") {
  LeaseRecord lease;
  lease.id = id;
  lease.device_id = device_id;
  lease.end_at = std::move(end_at);
  lease.device_cloud_no = std::move(cloud_no);
  lease.device_remark = std::move(remark);
  return lease;
}

inline PackageRecord Package(std::int64_t id, std::string name, double day, double month) {
  PackageRecord package;
  package.id = id;
  package.name = std::move(name);
  package.price_day = day;
  package.price_month = month;
  return package;
}

inline TransferRecord AuthorizeRecord(std::int64_t id, std::int64_t lease_id, std::string direction) {
  TransferRecord record;
  record.id = id;
  record.mode = "authorize";
  record.lease_id = lease_id;
  record.direction = std::move(direction);
  return record;
}

}  // namespace velmora::testing
