/*
 * Checks how group names are gathered from the account's group list and its devices, and the
 * messages and filter that follow a group change. The functions work on plain values, so no window
 * or service is needed.
 */
#include "app/shell/pages/group_texts.h"

#include <gtest/gtest.h>

#include "app/shell_state/shell_state.h"
#include "tests/shell/pages/page_records.h"

namespace velmora::app {
namespace {

using testing::Device;
using Names = std::vector<std::wstring>;

TEST(GroupTexts, NamesAreTrimmedUniqueAndOrdered) {
  ShellState state;
  // The flag puts the default group first, even for an empty account.
  EXPECT_EQ(CollectGroupNames(state, true), Names{L"默认分组"});
  EXPECT_TRUE(CollectGroupNames(state, false).empty());

  state.account.group_names = {L"b", L" ab ", L"默认分组", L"  "};
  state.account.devices = {Device(1, "A1", "", "B"), Device(2, "A2", "", "a"), Device(3, "A3", "", "   "),
                           Device(4, "A4", "", "ab")};
  // " ab " is trimmed and merges with device 4's "ab", and blank names vanish. Upper case sorts
  // before lower case.
  EXPECT_EQ(CollectGroupNames(state, true), (Names{L"默认分组", L"B", L"a", L"ab", L"b"}));
  EXPECT_EQ(CollectGroupNames(state, false), (Names{L"B", L"a", L"ab", L"b"}));

  // UTF-16 order, as the device page's group rows: a character beyond the
  // BMP (a surrogate pair) sorts before U+E000..U+FFFF.
  state.account.group_names = {L"\uFF21组", L"\U0001F600组"};
  state.account.devices.clear();
  // U+1F600 begins with the unit D83D, which is below FF21; ordering by code point would reverse
  // the two.
  EXPECT_EQ(CollectGroupNames(state, false), (Names{L"\U0001F600组", L"\uFF21组"}));
}

TEST(GroupTexts, Messages) {
  EXPECT_EQ(GroupAddedText(false, 0), L"分组已添加。");
  EXPECT_EQ(GroupAddedText(true, 3), L"分组已添加，已移动 3 台设备。");
  EXPECT_EQ(GroupMovedText(2, L"默认分组"), L"已移动 2 台到分组：默认分组");
  EXPECT_EQ(GroupDeleteConfirmText(L"工作", L"默认分组"), L"删除分组：工作\n组内设备将移动到：默认分组\n\n确认删除？");
  EXPECT_EQ(GroupDeletedText(0), L"分组已删除，已移动 0 台设备。");
  EXPECT_EQ(GroupRefreshFailedText(L"网络错误"), L"分组操作已提交，但刷新设备失败：网络错误");
}

TEST(GroupTexts, FilterAfterDelete) {
  // Only a filter on the deleted group changes: it follows the devices to their new group, or
  // becomes empty for the default one.
  EXPECT_EQ(GroupFilterAfterDelete(L"工作", L"工作", L"默认分组"), L"");
  EXPECT_EQ(GroupFilterAfterDelete(L"工作", L"工作", L"家庭"), L"家庭");
  EXPECT_EQ(GroupFilterAfterDelete(L"其他", L"工作", L"家庭"), L"其他");
}

}  // namespace
}  // namespace velmora::app
