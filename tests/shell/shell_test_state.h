#pragma once
// Small account fixtures for the shell's logic tests.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "app/shell_state/shell_state.h"

namespace velmora::app::testing {

// A service timestamp `seconds` from now (UTC).
inline std::string TimestampFromNow(std::int64_t seconds) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + seconds;
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

inline DeviceRecord& AddDevice(ShellState& state, std::int64_t id, std::string cloud_no = {}, std::string group = {},
                               std::string remark = {}) {
  DeviceRecord device;
  device.id = id;
  device.cloud_no = std::move(cloud_no);
  device.group_name = std::move(group);
  device.remark = std::move(remark);
  state.account.devices.push_back(device);
  return state.account.devices.back();
}

inline void AddActiveLease(ShellState& state, std::int64_t device_id, std::int64_t lease_id,
                           std::int64_t seconds_left = 30 * 86400) {
  LeaseRecord lease;
  lease.id = lease_id;
  lease.device_id = device_id;
  lease.start_at = TimestampFromNow(-86400);
  lease.end_at = TimestampFromNow(seconds_left);
  state.account.leases.push_back(lease);
}

}  // namespace velmora::app::testing
