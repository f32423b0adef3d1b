// The device page's filter: search keys, tabs, group rows and titles.

#include <gtest/gtest.h>

#include "app/shell/logic/device_filter.h"
#include "app/shell/logic/device_selection.h"
#include "tests/shell/shell_test_state.h"

namespace velmora::app {
namespace {

using testing::AddActiveLease;
using testing::AddDevice;

std::vector<std::int32_t> Listed(ShellState& state, const std::wstring& search, std::int32_t tab = 0) {
  state.device_filter.search_text = search;
  state.device_list_tab = tab;
  RebuildDeviceFilter(&state);
  return state.device_filter.filtered_indices;
}

TEST(DeviceFilter, SearchMatchesEveryDerivedText) {
  ShellState state;
  AddDevice(state, 12, "A100", "办公", "xxabcxx");  // 0
  AddDevice(state, 120, "", "", "");                 // 1: 未编号, 默认分组, 云手机
  AddDevice(state, 312, "B7", " 游戏 ", "");          // 2: 云手机B7
  AddDevice(state, 5, "C5", "", "ａ全角").edge_id = "edge-12";  // 3
  state.account.devices[3].created_at = "2026-01-12";

  struct Case {
    std::wstring search;
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      {L"", {0, 1, 2, 3}},
      {L"未编号", {1}},
      {L"默认分组", {1, 3}},
      {L"云手机", {1, 2}},
      {L" \u3000AbC\t", {0}},        // white space around it (the ideographic space too), ASCII folded
      {L"a bc", {}},                 // a blank inside stays significant
      {L"12", {0, 1, 2, 3}},         // ids 12, 120, 312; edge id and date
      {L"游戏", {2}},                // the trimmed group name
      {L"\uFF21", {}},               // full-width A does not fold to ａ
      {L"\uFF41", {3}},
  };
  for (const Case& c : cases) EXPECT_EQ(Listed(state, c.search), c.expected) << std::string(c.search.begin(), c.search.end());
}

TEST(DeviceFilter, TabsAndGroupRows) {
  ShellState state;
  AddDevice(state, 1, "a", "A");
  AddDevice(state, 2, "b", " A");
  AddDevice(state, 3, "c", "a");
  AddDevice(state, 4, "d", "");
  AddActiveLease(state, 2, 20);
  state.account.group_names = {L"默认分组", L"Empty", L"A"};
  EXPECT_EQ(Listed(state, L"", kAuthorizedDevicesTab), (std::vector<std::int32_t>{1}));

  RebuildDeviceFilter(&state);
  // Code-unit order, one row per name; an account group without devices
  // is listed while the search is empty.
  const std::vector<std::pair<std::wstring, std::int32_t>> rows = {
      {L"A", 2}, {L"Empty", 0}, {L"a", 1}, {L"默认分组", 1}};
  EXPECT_EQ(state.device_filter.group_counts, rows);

  state.device_list_tab = kGroupsTab;
  ASSERT_TRUE(SelectGroupFilterRow(&state, 1));
  EXPECT_EQ(state.device_filter.group_filter, L"A");
  EXPECT_EQ(state.device_filter.filtered_indices, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(BuildDeviceListTitle(state), L"A(2/4)");
  EXPECT_FALSE(SelectGroupFilterRow(&state, 5)) << "past the last group";
  EXPECT_EQ(state.device_filter.group_filter, L"A");

  // A search that hides group A forgets the choice; tab 2 lists all matches.
  state.device_filter.search_text = L"d";
  RebuildDeviceFilter(&state);
  EXPECT_TRUE(state.device_filter.group_filter.empty());
  EXPECT_EQ(state.device_filter.filtered_indices, (std::vector<std::int32_t>{3}));
  const std::vector<std::pair<std::wstring, std::int32_t>> searched = {{L"默认分组", 1}};
  EXPECT_EQ(state.device_filter.group_counts, searched);
}

TEST(DeviceFilter, SupplementaryCharactersSortAsUtf16Units) {
  // U+1F600 is a surrogate pair (D83D DE00) and sorts before U+FF21.
  EXPECT_TRUE(Utf16Less(L"\U0001F600", L"\uFF21"));
  EXPECT_FALSE(Utf16Less(L"\uFF21", L"\U0001F600"));
  EXPECT_TRUE(Utf16Less(L"A", L"AB"));
  EXPECT_TRUE(Utf16Less(L"\U0001F600", L"\U0001F601"));
}

TEST(DeviceFilter, TitlesAndEmptyTexts) {
  ShellState state;
  EXPECT_EQ(DeviceListEmptyText(state), L"暂无设备");
  for (int i = 1; i <= 10; ++i) {
    AddDevice(state, i);
    AddActiveLease(state, i, i);
  }
  Listed(state, L"", kAuthorizedDevicesTab);
  EXPECT_EQ(BuildDeviceListTitle(state), L"授权设备(10)");
  Listed(state, L"");
  EXPECT_EQ(BuildDeviceListTitle(state), L"全部设备(10)");
  Listed(state, L"nothing");
  EXPECT_EQ(BuildDeviceListTitle(state), L"全部设备(0/10)");
  EXPECT_EQ(DeviceListEmptyText(state), L"未找到匹配设备");
  state.account.leases.clear();
  Listed(state, L"", kAuthorizedDevicesTab);
  EXPECT_EQ(DeviceListEmptyText(state), L"暂无授权设备");
}

TEST(DeviceFilter, GroupRowsFitThePanel) {
  ShellState state;
  state.device_list_tab = kGroupsTab;
  state.frame.device_panel_rect = {0, 0, 220, 400};
  state.frame.group_label_rect = {16, 76, 156, 100};
  for (int i = 0; i < 10; ++i) state.device_filter.group_counts.push_back({L"g" + std::to_wstring(i), 0});
  LayoutGroupFilterRows(96, &state);
  std::vector<std::int32_t> tops;
  for (const ShellRect& row : state.frame.group_row_rects) tops.push_back(row.top);
  EXPECT_EQ(tops, (std::vector<std::int32_t>{134, 168, 202, 236, 270, 304, 338}));
  state.device_filter.group_counts.resize(5);
  LayoutGroupFilterRows(96, &state);
  EXPECT_EQ(state.frame.group_row_rects.size(), 6u);
  EXPECT_EQ(state.frame.group_row_rects[0], (ShellRect{16, 134, 204, 162}));
  state.active_view = kDashboardView;
  EXPECT_EQ(HitTestGroupFilterRow(state, 20, 170), 1);
  EXPECT_EQ(HitTestGroupFilterRow(state, 20, 165), -1) << "between rows";
  state.device_list_tab = kAllDevicesTab;
  EXPECT_EQ(HitTestGroupFilterRow(state, 20, 170), -1);
}

TEST(DeviceFilter, RebuildKeepsThePrimaryDeviceListed) {
  ShellState state;
  AddDevice(state, 1, "x1");
  AddDevice(state, 2, "y2");
  AddDevice(state, 3, "y3");
  state.primary_index = 0;
  Listed(state, L"y");
  EXPECT_EQ(state.primary_index, 1);
  state.selected_ids = {3};
  state.primary_index = 0;
  Listed(state, L"y");
  EXPECT_EQ(state.primary_index, 2) << "a ticked listed device first";
  Listed(state, L"nothing");
  EXPECT_EQ(state.primary_index, 2) << "an empty list keeps a valid primary";
}

}  // namespace
}  // namespace velmora::app
