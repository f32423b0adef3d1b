// The primary device and the ticked set under the toolbar's actions.

#include <gtest/gtest.h>

#include "app/shell/logic/device_filter.h"
#include "app/shell/logic/device_selection.h"
#include "app/service_calls/account_refresh.h"
#include "tests/shell/shell_test_state.h"

namespace velmora::app {
namespace {

using testing::AddDevice;

class Selection : public ::testing::Test {
 protected:
  Selection() {
    for (int id = 1; id <= 4; ++id) AddDevice(state_, id * 10, "d" + std::to_string(id));
    RebuildDeviceFilter(&state_);
  }
  void Search(const std::wstring& text) {
    state_.device_filter.search_text = text;
    RebuildDeviceFilter(&state_);
  }
  ShellState state_;
};

TEST_F(Selection, SelectAllInvertAndDeselectWorkOnTheListedDevices) {
  EXPECT_EQ(SelectAllButtonLabel(state_), L"全选");
  EXPECT_TRUE(RunSelectionToolbarAction(&state_, 0));
  EXPECT_TRUE(state_.multi_select);
  EXPECT_EQ(SelectedDeviceCount(state_), 4);
  EXPECT_EQ(SelectAllButtonLabel(state_), L"取消全选");

  Search(L"d1");
  EXPECT_TRUE(RunSelectionToolbarAction(&state_, 0)) << "all listed are ticked: untick them";
  EXPECT_EQ(SelectedDeviceIds(state_), (std::vector<std::int64_t>{20, 30, 40})) << "hidden ticks stay";

  Search(L"");
  state_.selected_ids = {20};
  EXPECT_TRUE(RunSelectionToolbarAction(&state_, 1));
  EXPECT_EQ(SelectedDeviceIds(state_), (std::vector<std::int64_t>{10, 30, 40}));
}

TEST_F(Selection, EmptyListSwitchesTheModeOnOnce) {
  Search(L"nothing");
  EXPECT_EQ(SelectAllButtonLabel(state_), L"全选");
  EXPECT_TRUE(RunSelectionToolbarAction(&state_, 0)) << "the mode was off";
  EXPECT_FALSE(RunSelectionToolbarAction(&state_, 0)) << "already on, nothing to change";
  EXPECT_FALSE(RunSelectionToolbarAction(&state_, 2)) << "the count button does nothing";
  EXPECT_TRUE(RunSelectionToolbarAction(&state_, 3));
  EXPECT_FALSE(state_.multi_select);
  EXPECT_EQ(MultiSelectButtonLabel(state_), L"选择");
}

TEST_F(Selection, ToggleMovesThePrimaryDevice) {
  state_.primary_index = 0;
  ASSERT_TRUE(ToggleDeviceSelectionAt(&state_, 2));
  EXPECT_EQ(state_.primary_index, 2) << "a ticked card becomes primary";
  ASSERT_TRUE(ToggleDeviceSelectionAt(&state_, 3));
  ASSERT_TRUE(ToggleDeviceSelectionAt(&state_, 3));
  EXPECT_EQ(state_.primary_index, 2) << "unticking the primary moves to the first ticked listed";
  ASSERT_TRUE(ToggleDeviceSelectionAt(&state_, 2));
  EXPECT_EQ(state_.primary_index, -1) << "nothing ticked is left";
  EXPECT_FALSE(ToggleDeviceSelectionAt(&state_, 9));
  EXPECT_FALSE(IsDeviceSelected(state_, 0));
}

TEST_F(Selection, SelectedIdsFollowListOrderAndVanishedDevicesDrop) {
  state_.selected_ids = {40, 10, 999};
  EXPECT_EQ(SelectedDeviceIds(state_), (std::vector<std::int64_t>{10, 40}));
  state_.account.devices.erase(state_.account.devices.begin());  // 10 leaves
  NormalizeDeviceSelection(&state_, -1);
  EXPECT_EQ(SelectedDeviceCount(state_), 1);
  EXPECT_EQ(state_.primary_index, 2) << "the first ticked device";
  state_.selected_ids.clear();
  NormalizeDeviceSelection(&state_, -1);
  EXPECT_EQ(state_.primary_index, 0);
  state_.account.devices.clear();
  NormalizeDeviceSelection(&state_, -1);
  EXPECT_EQ(state_.primary_index, -1);
}

TEST_F(Selection, ToolbarHitTestOnlyOnTheDevicePage) {
  state_.frame.toolbar_item_rects[5] = {100, 10, 186, 36};
  EXPECT_EQ(HitTestDeviceToolbar(state_, 120, 20), -1) << "sign-in view";
  state_.active_view = kDashboardView;
  EXPECT_EQ(HitTestDeviceToolbar(state_, 120, 20), 5);
  state_.active_page = 2;
  EXPECT_EQ(HitTestDeviceToolbar(state_, 120, 20), -1);
}

}  // namespace
}  // namespace velmora::app
