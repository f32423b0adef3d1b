#include "app/shell/pages/group_texts.h"

#include <algorithm>

#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/service_call.h"

namespace velmora::app {

bool GroupNameLess(const std::wstring& a, const std::wstring& b) {
  if (a == b) return false;
  if (a == kDefaultGroupName) return true;
  if (b == kDefaultGroupName) return false;
  return Utf16Less(a, b);
}

std::vector<std::wstring> CollectGroupNames(const ShellState& state, bool include_default) {
  std::vector<std::wstring> names;
  if (include_default) names.emplace_back(kDefaultGroupName);
  auto add = [&](const std::wstring& raw) {
    std::wstring name = TrimWide(raw);
    if (name.empty()) name = kDefaultGroupName;
    if (!include_default && name == kDefaultGroupName) return;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  for (const std::wstring& group : state.account.group_names) add(group);
  for (const DeviceRecord& device : state.account.devices) add(Utf8ToWide(device.group_name));
  std::sort(names.begin(), names.end(), GroupNameLess);
  return names;
}

std::wstring GroupAddedText(bool devices_selected, std::int64_t moved) {
  if (!devices_selected) return L"分组已添加。";
  return L"分组已添加，已移动 " + std::to_wstring(moved) + L" 台设备。";
}

std::wstring GroupMovedText(std::int64_t moved, const std::wstring& target) {
  return L"已移动 " + std::to_wstring(moved) + L" 台到分组：" + target;
}

std::wstring GroupDeleteConfirmText(const std::wstring& group, const std::wstring& target) {
  return L"删除分组：" + group + L"\n组内设备将移动到：" + target + L"\n\n确认删除？";
}

std::wstring GroupDeletedText(std::int64_t moved) {
  return L"分组已删除，已移动 " + std::to_wstring(moved) + L" 台设备。";
}

std::wstring GroupRefreshFailedText(const std::wstring& refresh_error) {
  return L"分组操作已提交，但刷新设备失败：" + refresh_error;
}

std::wstring GroupFilterAfterDelete(const std::wstring& filter, const std::wstring& deleted,
                                    const std::wstring& target) {
  if (filter != deleted) return filter;
  return target == kDefaultGroupName ? std::wstring() : target;
}

}  // namespace velmora::app
