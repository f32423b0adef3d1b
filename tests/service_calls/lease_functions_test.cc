#include "app/service_calls/lease_functions.h"

#include <gtest/gtest.h>

#include "app/shell_state/shell_state.h"
#include "tests/service_calls/service_test_support.h"

namespace velmora {
namespace {

using testing::UtcFromNowMs;

constexpr long long kMinute = 60'000;
constexpr long long kHour = 60 * kMinute;
constexpr long long kDay = 24 * kHour;

TEST(LeaseFunctions, TimestampTable) {
  const std::int64_t may_first_utc = 1714521600000;  // 2024-05-01T00:00:00Z
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2024-05-01T00:00:00Z", may_first_utc},
      {"2024-05-01 08:00:00", may_first_utc},
      {"  2024-05-01T08:00:00.123456+08:00 \n", may_first_utc},
      {"2024-05-01T08:00+0800", may_first_utc},
      {"2024-05-01T08:00:00+08", may_first_utc},
      {"2024-05-01T00:00:00-01:30", may_first_utc + 90 * kMinute},
      {"2024-05-01", may_first_utc - 8 * kHour},
      {"2024-05-01z", may_first_utc},
      {"2024-02-30T00:00:00Z", 1709251200000},  // 2024-03-01
      {"2024-05-01T24:00:00Z", may_first_utc + kDay},
      {"2024-05-01T08:00:00+5:30", std::nullopt},
      {"2024-05-01T08", std::nullopt},
      {"2024/05/01", std::nullopt},
      {"24-05-01", std::nullopt},
      {"2024-05-01T08:00:00Z soon", std::nullopt},
      {"1969-12-31T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseServerTimestampMs(c.text), c.ms) << c.text;
}

TEST(LeaseFunctions, YuanAmountsKeepTheirSign) {
  const std::pair<double, const wchar_t*> cases[] = {
      {0, L"0.00"},     {12.5, L"12.50"},   {0.05, L"0.05"},      {3, L"3.00"},      {1234.567, L"1234.57"},
      {0.005, L"0.01"}, {-0.5, L"-0.50"},  {-12.345, L"-12.35"}, {-0.004, L"0.00"},
      // Beyond what a cent count can hold the amount is printed as it is.
      {1e17, L"100000000000000000.00"}, {-2.5e20, L"-250000000000000000000.00"},
  };
  for (const auto& [amount, text] : cases) EXPECT_EQ(FormatYuanAmount(amount), text) << amount;
}

TEST(LeaseFunctions, ActiveLeaseAndRemainingTime) {
  LeaseRecord lease;
  EXPECT_FALSE(IsLeaseActive(lease));
  EXPECT_EQ(FormatLeaseRemaining(lease), L"未租赁");
  lease.end_at = UtcFromNowMs(-kMinute);
  EXPECT_FALSE(IsLeaseActive(lease));
  EXPECT_EQ(FormatLeaseRemaining(lease), L"已到期");
  lease.end_at = UtcFromNowMs(90 * kMinute + 30'000);
  lease.ended_at = "   ";
  EXPECT_TRUE(IsLeaseActive(lease));
  EXPECT_EQ(FormatLeaseRemaining(lease), L"剩余 1时31分钟");
  lease.end_at = UtcFromNowMs(3 * kDay + 4 * kHour + 30 * kMinute);
  EXPECT_EQ(FormatLeaseRemaining(lease), L"剩余 3天4时");
  lease.ended_at = "2024-01-01";
  EXPECT_FALSE(IsLeaseActive(lease));
  EXPECT_EQ(FormatLeaseRemaining(lease), L"剩余 3天4时");
}

TEST(LeaseFunctions, ActiveLeaseOfADeviceAndItsBadge) {
  app::ShellState state;
  auto lease = [](std::int64_t id, std::int64_t device, long long ends_in) {
    LeaseRecord record;
    record.id = id;
    record.device_id = device;
    record.end_at = UtcFromNowMs(ends_in);
    return record;
  };
  state.account.leases = {lease(9, 1, 30 * kDay), lease(7, 1, 4 * kDay + 23 * kHour), lease(12, 1, -kDay),
                          lease(3, 2, 4 * kDay + 23 * kHour), lease(4, 3, 5 * kDay + kMinute)};
  ASSERT_NE(FindActiveLeaseForDevice(&state, 1), nullptr);
  EXPECT_EQ(FindActiveLeaseForDevice(&state, 1)->id, 9);
  EXPECT_EQ(FindActiveLeaseForDevice(&state, 0), nullptr);
  EXPECT_EQ(FindActiveLeaseForDevice(nullptr, 1), nullptr);

  EXPECT_EQ(LeaseBadgeForDevice(&state, 1).kind, 0);
  LeaseBadge renew = LeaseBadgeForDevice(&state, 2);
  EXPECT_EQ(renew.kind, 1);
  EXPECT_EQ(renew.text, L"续费");
  EXPECT_TRUE(renew.renew_prompt);
  EXPECT_EQ(LeaseBadgeForDevice(&state, 3).kind, 0);
  EXPECT_EQ(LeaseBadgeForDevice(&state, 4).kind, 0);

  TransferRecord incoming;
  incoming.lease_id = 3;
  incoming.mode = "authorize";
  incoming.direction = "incoming";
  state.account.transfer_records.push_back(incoming);
  LeaseBadge lent = LeaseBadgeForDevice(&state, 2);
  EXPECT_EQ(lent.kind, 2);
  EXPECT_EQ(lent.text, L"授权");
  EXPECT_FALSE(lent.renew_prompt);
}

TEST(LeaseFunctions, PlansAndRenewalOptions) {
  LeaseRecord lease;
  EXPECT_TRUE(BuildRenewPlanOptions(lease).empty());
  lease.has_package = true;
  lease.package.enabled_plans = {"hour", "week"};
  lease.package.price_month = 30;
  lease.package.price_day = 12.5;
  const std::vector<PlanOption> options = BuildRenewPlanOptions(lease);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].plan, "day");
  EXPECT_EQ(options[0].label, L"1天（￥12.50）");
  EXPECT_EQ(options[1].label, L"30天（￥30.00）");
  EXPECT_TRUE(PackageSupportsPlan(lease.package, "hour"));
  EXPECT_FALSE(PackageSupportsPlan(lease.package, "year"));
  EXPECT_EQ(PlanLabel("fortnight"), L"fortnight");
  EXPECT_EQ(PlanLabel("week"), L"1周");

  ShellAccountData account;
  account.devices.resize(2);
  account.devices[1].id = 0;
  EXPECT_EQ(FindDeviceIndexById(account, 0), 0);
  EXPECT_EQ(FindDeviceIndexById(account, 5), -1);
}

}  // namespace
}  // namespace velmora
