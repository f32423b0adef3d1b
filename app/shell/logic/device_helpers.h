#pragma once
// Small texts about devices and versions that the dashboard and its
// painters use beside the feature pages' own (device_texts.h,
// push_targets.h).

#include <cstdint>
#include <string>

#include "service/account_records.h"

namespace velmora::app {

// The group name trimmed, "默认分组" when that leaves nothing.
std::wstring DeviceGroupDisplayName(const DeviceRecord& device);

// The version line of the personal centre: the formatted code alone when the
// name is empty or the same, else the name, "  ·  " and the code.
std::wstring VersionDisplayText(const std::wstring& name, int code);

// The next id of a worker request: previous + 1, wrapping, never 0.
constexpr std::uint64_t NextRequestId(std::uint64_t previous) {
  return previous + 1 == 0 ? 1 : previous + 1;
}

}  // namespace velmora::app
