#include "app/shell/pages/redeem_texts.h"

#include <gtest/gtest.h>

#include "app/shell/pages/account_texts.h"

namespace velmora::app {
namespace {

TEST(RedeemTexts, ActivationTexts) {
  RenewableDevice device{5, 15, L"主机", L""};
  EXPECT_EQ(RenewDeviceMenuLabel(device), L"主机");
  ActivationCodeInfo info;
  EXPECT_EQ(BuildActivationConfirmText(info, "new", nullptr), L"用途：新开设备\n\n确认兑换激活码？");
  info.package_name = L"标准";
  info.plan = "month";
  EXPECT_EQ(BuildActivationConfirmText(info, "renew", &device),
            L"用途：续费设备\n套餐：标准\n租期：30天\n续费机器：主机\n\n确认兑换激活码？");
  device.detail = L"A1 · 租期 1天";
  EXPECT_EQ(RenewDeviceMenuLabel(device), L"主机  ·  A1 · 租期 1天");
  EXPECT_EQ(BuildActivationConfirmText(info, "renew", &device),
            L"用途：续费设备\n套餐：标准\n租期：30天\n续费机器：主机\n机器信息：A1 · 租期 1天\n\n确认兑换激活码？");

  ActivationRedeemResult result;
  EXPECT_EQ(BuildActivationRedeemSummary(result), L"激活码兑换成功。");
  result.package_name = L"标准";
  result.plan = "day";
  result.end_at = "2099-01-01";
  EXPECT_EQ(BuildActivationRedeemSummary(result), L"激活码兑换成功。\n套餐：标准\n租期：1天\n到期：2099-01-01");
}

TEST(RedeemTexts, LeaseAuthSummary) {
  LeaseAuthRedeemResult result;
  EXPECT_EQ(BuildLeaseAuthRedeemSummary(result), L"授权码兑换成功。");
  result.device_label = L"借来的";
  result.end_at = "2099";
  EXPECT_EQ(BuildLeaseAuthRedeemSummary(result), L"授权码兑换成功。\n设备：借来的\n到期：2099");
}

TEST(AccountTexts, TilesNoticesAndTransportMenu) {
  EXPECT_FALSE(AccountActionNotice(0).has_value());
  EXPECT_FALSE(AccountActionNotice(12).has_value());
  ASSERT_TRUE(AccountActionNotice(9).has_value());
  EXPECT_EQ(AccountActionNotice(9)->caption, L"VYK云手机 邮箱绑定");
  EXPECT_EQ(AccountActionNotice(8)->text, L"实名认证入口当前后端/PC Web 仍为开发中。");
  EXPECT_EQ(AccountActionSubtitle(10, "relay"), L"当前：强制开启优化");
  EXPECT_STREQ(AccountActionTileAt(4).title, L"授权/转移");

  EXPECT_EQ(TransportModeMenuText("direct", "relay"), L"不开启优化（直连）");
  EXPECT_EQ(TransportModeMenuText("turn", "relay"), L"✓ 强制开启优化（TURN 中继）");
  EXPECT_EQ(TransportModeMenuText("direct", ""), L"✓ 不开启优化（直连）");
  EXPECT_EQ(TransportModeSwitchedText("turn"), L"网络优化已切换为：强制开启优化。刷新缩略图或重新打开控制窗口后生效。");
}

}  // namespace
}  // namespace velmora::app
