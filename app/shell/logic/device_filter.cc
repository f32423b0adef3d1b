#include "app/shell/logic/device_filter.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "base/text_conversion.h"
#include "app/shell/logic/device_helpers.h"
#include "app/shell/pages/device_texts.h"
#include "app/shell/logic/device_selection.h"
#include "app/service_calls/lease_functions.h"
#include "app/service_calls/service_call.h"

namespace velmora::app {
namespace {

struct Utf16Order {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return Utf16Less(a, b); }
};

bool ContainsKey(const std::wstring& text, const std::wstring& key) {
  return key.size() <= text.size() && text.find(key) != std::wstring::npos;
}

bool MatchesTab(const ShellState& state, const DeviceRecord& device) {
  return state.device_list_tab != kAuthorizedDevicesTab ||
         FindActiveLeaseForDevice(&state, device.id) != nullptr;
}

bool MatchesGroup(const ShellState& state, const DeviceRecord& device) {
  return state.device_list_tab != kGroupsTab || state.device_filter.group_filter.empty() ||
         DeviceGroupDisplayName(device) == state.device_filter.group_filter;
}

void KeepPrimaryDeviceInFilter(ShellState* state) {
  const auto& listed = state->device_filter.filtered_indices;
  if (state->primary_index >= 0 &&
      (listed.empty() || std::find(listed.begin(), listed.end(), state->primary_index) != listed.end())) {
    return;
  }
  PickPrimaryDeviceForFilter(state);
}

bool IsFilterActive(const ShellState& state) {
  return !state.device_filter.search_text.empty() || state.device_list_tab != kAllDevicesTab ||
         !state.device_filter.group_filter.empty();
}

}  // namespace

std::wstring NormalizeSearchKey(const std::wstring& text) {
  std::wstring key = TrimWide(text);
  for (wchar_t& c : key) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return key;
}

bool DeviceMatchesSearch(const DeviceRecord& device, const std::wstring& normalized_key) {
  if (normalized_key.empty()) return true;
  const std::wstring texts[] = {
      DeviceDisplayName(device),    DeviceCloudNoText(device),      DeviceGroupDisplayName(device),
      Utf8ToWide(device.edge_id),   Utf8ToWide(device.created_at),  std::to_wstring(device.id),
  };
  for (const std::wstring& text : texts) {
    if (ContainsKey(NormalizeSearchKey(text), normalized_key)) return true;
  }
  return false;
}

void RebuildDeviceFilter(ShellState* state) {
  if (state == nullptr) return;
  DeviceFilterState& filter = state->device_filter;
  filter.filtered_indices.clear();
  filter.group_counts.clear();
  const std::wstring key = NormalizeSearchKey(filter.search_text);
  const auto& devices = state->account.devices;

  std::vector<char> matches(devices.size(), 0);
  std::map<std::wstring, std::int32_t, Utf16Order> counts;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!DeviceMatchesSearch(devices[i], key)) continue;
    matches[i] = 1;
    ++counts[DeviceGroupDisplayName(devices[i])];
  }
  for (const std::wstring& group : state->account.group_names) {
    std::wstring name = TrimWide(group);
    if (name.empty()) name = L"默认分组";
    if (key.empty() || ContainsKey(NormalizeSearchKey(name), key)) counts.emplace(std::move(name), 0);
  }
  filter.group_counts.reserve(counts.size());
  for (auto& [name, count] : counts) filter.group_counts.emplace_back(name, count);

  if (!filter.group_filter.empty() && counts.find(filter.group_filter) == counts.end()) {
    filter.group_filter.clear();
  }
  filter.filtered_indices.reserve(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (matches[i] && MatchesTab(*state, devices[i]) && MatchesGroup(*state, devices[i])) {
      filter.filtered_indices.push_back(static_cast<std::int32_t>(i));
    }
  }
  KeepPrimaryDeviceInFilter(state);
}

void SetDeviceListTab(QWidget* window, ShellState* state, std::int32_t tab,
                      const ShellChangedCallback& on_changed) {
  if (window == nullptr || state == nullptr) return;
  if (tab < kAllDevicesTab || tab > kGroupsTab) return;
  if (tab != state->device_list_tab) state->device_list_scroll.offset = 0;
  state->device_list_tab = tab;
  RebuildDeviceFilter(state);
  if (on_changed) on_changed(window, state);
}

void ResetDeviceFilterState(ShellState* state) {
  if (state == nullptr) return;
  state->device_filter = DeviceFilterState{};
  state->device_list_tab = kAllDevicesTab;
  state->device_list_scroll.offset = 0;
}

void SetDeviceSearchText(ShellState* state, const std::wstring& text) {
  if (state == nullptr) return;
  state->device_filter.search_text = TrimWide(text);
  state->device_list_scroll.offset = 0;
  RebuildDeviceFilter(state);
}

bool SelectGroupFilterRow(ShellState* state, int row) {
  if (state == nullptr || row < 0) return false;
  DeviceFilterState& filter = state->device_filter;
  if (row == 0) {
    filter.group_filter.clear();
  } else {
    if (static_cast<std::size_t>(row - 1) >= filter.group_counts.size()) return false;
    filter.group_filter = filter.group_counts[static_cast<std::size_t>(row - 1)].first;
  }
  state->device_list_scroll.offset = 0;
  RebuildDeviceFilter(state);
  return true;
}

void LayoutGroupFilterRows(std::int32_t dpi, ShellState* state) {
  if (state == nullptr) return;
  ShellFrameRects& frame = state->frame;
  frame.group_row_rects.clear();
  if (state->device_list_tab != kGroupsTab || frame.device_panel_rect.IsEmpty() ||
      frame.group_label_rect.IsEmpty()) {
    return;
  }
  const std::size_t wanted = state->device_filter.group_counts.size() + 1;
  const ShellRect& panel = frame.device_panel_rect;
  const std::int32_t left = panel.left + ScaleForDpi(16, dpi);
  const std::int32_t right = panel.right - ScaleForDpi(16, dpi);
  const std::int32_t limit = panel.bottom - ScaleForDpi(16, dpi);
  const std::int32_t height = ScaleForDpi(28, dpi);
  std::int32_t top = frame.group_label_rect.bottom + ScaleForDpi(34, dpi);
  while (frame.group_row_rects.size() < wanted && top + height <= limit) {
    frame.group_row_rects.push_back({left, top, right, top + height});
    top += height + ScaleForDpi(6, dpi);
  }
}

int HitTestGroupFilterRow(const ShellState& state, std::int32_t x, std::int32_t y) {
  if (state.active_view != kDashboardView || state.device_list_tab != kGroupsTab) return -1;
  const auto& rows = state.frame.group_row_rects;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].Contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

std::wstring BuildDeviceListTitle(const ShellState& state) {
  std::wstring label;
  switch (state.device_list_tab) {
    case kAuthorizedDevicesTab:
      label = L"授权设备";
      break;
    case kGroupsTab:
      label = state.device_filter.group_filter.empty() ? L"设备分组" : state.device_filter.group_filter;
      break;
    default:
      label = L"全部设备";
  }
  const std::size_t total = state.account.devices.size();
  const std::size_t listed = state.device_filter.filtered_indices.size();
  if (IsFilterActive(state) && listed != total) {
    return label + L"(" + std::to_wstring(listed) + L"/" + std::to_wstring(total) + L")";
  }
  return label + L"(" + std::to_wstring(total) + L")";
}

std::wstring DeviceListEmptyText(const ShellState& state) {
  if (state.account.devices.empty()) return L"暂无设备";
  if (state.device_filter.search_text.empty()) {
    if (state.device_list_tab == kGroupsTab && !state.device_filter.group_filter.empty()) return L"该分组暂无设备";
    if (state.device_list_tab == kAuthorizedDevicesTab) return L"暂无授权设备";
  }
  return L"未找到匹配设备";
}

}  // namespace velmora::app
