#include "app/shell/pages/device_texts.h"

#include "base/text_conversion.h"

namespace velmora::app {

std::wstring DeviceLabel(const std::string& remark, const std::string& cloud_no) {
  if (!remark.empty()) return Utf8ToWide(remark);
  return L"云手机" + Utf8ToWide(cloud_no);
}

std::wstring DeviceDisplayName(const DeviceRecord& device) { return DeviceLabel(device.remark, device.cloud_no); }

std::wstring DeviceCloudNoText(const DeviceRecord& device) {
  return device.cloud_no.empty() ? std::wstring(L"未编号") : Utf8ToWide(device.cloud_no);
}

}  // namespace velmora::app
