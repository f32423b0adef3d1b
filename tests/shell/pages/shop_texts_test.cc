#include "app/shell/pages/shop_texts.h"

#include <gtest/gtest.h>

#include "app/shell_state/shell_state.h"
#include "tests/shell/pages/page_records.h"

namespace velmora::app {
namespace {

using testing::AuthorizeRecord;
using testing::Lease;
using testing::Package;
using testing::UtcIn;

TEST(ShopTexts, PackageMenuTextAndPlans) {
  PackageRecord plain = Package(7, "", 0, 0);
  EXPECT_EQ(PackageMenuText(plain), L"套餐#7");
  PackageRecord priced = Package(8, "标准", 12.5, 29.9);
  priced.price_hour = 2;
  priced.enabled_plans = {"month", "day"};
  priced.available_count = 3;
  EXPECT_EQ(PackageMenuText(priced), L"标准 · ￥2.00 起 · 可售 3");
  priced.available_count = -1;
  EXPECT_EQ(PackageMenuText(priced), L"标准 · ￥2.00 起");

  // Fixed key order whatever enabled_plans says; an enabled plan priced 0
  // is left out.
  priced.enabled_plans = {"year", "month", "day"};
  const std::vector<PlanOption> options = BuildPackagePlanOptions(priced);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].plan, "hour");
  EXPECT_EQ(options[1].label, L"1天（￥12.50）");
  EXPECT_EQ(options[2].label, L"30天（￥29.90）");
}

TEST(ShopTexts, PurchasablePackagesFollowStockAndPrices) {
  PackageRecord unlimited = Package(1, "a", 1, 0);
  unlimited.available_count = -1;
  PackageRecord sold_out = Package(2, "b", 1, 0);
  PackageRecord free = Package(3, "c", 0, 0);
  free.enabled_plans = {"day"};
  free.available_count = 5;
  PackageRecord disabled = Package(4, "d", 1, 0);
  disabled.enabled = false;
  disabled.available_count = 5;
  const auto kept = PurchasablePackages({unlimited, sold_out, free, disabled});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, 1);
}

TEST(ShopTexts, LeaseLabelsAndRenewableLeases) {
  EXPECT_EQ(LeaseMenuText(Lease(1, 1, "")), L"云手机");
  EXPECT_EQ(LeaseMenuText(Lease(1, 1, "2099-01-01 08:00", "A1")), L"云手机A1 · 到期 2099-01-01 08:00");
  EXPECT_EQ(LeaseMenuText(Lease(1, 1, "", "A1", "主机")), L"主机");

  ShellState state;
  LeaseRecord own = Lease(11, 1, UtcIn(3600), "A1");
  own.has_package = true;
  own.package = Package(7, "标准", 12.5, 0);
  LeaseRecord lent_in = own;
  lent_in.id = 12;
  LeaseRecord lent_out = own;
  lent_out.id = 13;
  LeaseRecord ended = own;
  ended.id = 14;
  ended.ended_at = "2024-01-01";
  LeaseRecord no_package = Lease(15, 5, UtcIn(3600));
  state.account.leases = {own, lent_in, lent_out, ended, no_package};
  state.account.transfer_records = {AuthorizeRecord(1, 12, "incoming"), AuthorizeRecord(2, 13, "outgoing")};
  const auto renewable = RenewableLeases(state);
  ASSERT_EQ(renewable.size(), 1u);
  EXPECT_EQ(renewable[0].id, 11);
  EXPECT_FALSE(HasAuthorizeRecordForLease(state, 0));
}

TEST(ShopTexts, Confirmations) {
  PackageRecord package = Package(7, "标准", 12.5, 0);
  EXPECT_EQ(PurchaseConfirmText(package, BuildPackagePlanOptions(package)[0]),
            L"套餐：标准 · ￥12.50 起\n租期：1天（￥12.50）\n\n确认创建购买订单？");
  PaymentOrder order;
  EXPECT_EQ(PurchaseOpenPageText(order), L"购买订单已创建。\n是否打开支付页面？");
  order.subject = L"标准 day";
  EXPECT_EQ(PurchaseOpenPageText(order), L"标准 day\n\n是否打开支付页面？");
  EXPECT_EQ(RenewalConfirmText(Lease(1, 1, "", "A1"), "month"), L"设备：云手机A1\n租期：30天\n\n确认创建续费订单？");
}

}  // namespace
}  // namespace velmora::app
