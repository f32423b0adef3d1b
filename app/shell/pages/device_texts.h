#pragma once
// How a device is named wherever the shell shows one: menus, push targets,
// thumbnail cards.

#include <string>

#include "service/account_records.h"

namespace velmora::app {

// The remark, else "云手机" directly followed by the cloud number, else
// "云手机". Bytes that are not UTF-8 show as U+FFFD.
std::wstring DeviceLabel(const std::string& remark, const std::string& cloud_no);
std::wstring DeviceDisplayName(const DeviceRecord& device);
// The cloud number, "未编号" when empty.
std::wstring DeviceCloudNoText(const DeviceRecord& device);

}  // namespace velmora::app
