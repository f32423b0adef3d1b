#include "app/shell/logic/device_helpers.h"

#include "base/text_conversion.h"
#include "app/shell/pages/update_manifest.h"
#include "app/service_calls/service_call.h"

namespace velmora::app {

std::wstring DeviceGroupDisplayName(const DeviceRecord& device) {
  std::wstring name = TrimWide(Utf8ToWide(device.group_name));
  return name.empty() ? L"默认分组" : name;
}

std::wstring VersionDisplayText(const std::wstring& name, int code) {
  const std::wstring formatted = FormatVersionCode(code);
  if (name.empty() || name == formatted) return formatted;
  return name + L"  ·  " + formatted;
}

}  // namespace velmora::app
