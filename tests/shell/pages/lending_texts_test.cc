/*
 * Checks the texts and choices around lending a device: durations, the leases that may be lent,
 * generated codes, transfer records and UTC end times. Most cases pass fixed values; the lease
 * cases build their end times relative to the current clock, which is read once and handed in.
 */
#include "app/shell/pages/lending_texts.h"

#include <gtest/gtest.h>

#include "app/shell_state/shell_state.h"
#include "app/service_calls/lease_functions.h"
#include "tests/shell/pages/page_records.h"

namespace velmora::app {
namespace {

using testing::AuthorizeRecord;
using testing::Lease;
using testing::UtcIn;

TEST(LendingTexts, FormatLendDuration) {
  // Negative values count as zero, and anything from 1 to 59 seconds still shows one minute. From
  // a day on, minutes are dropped: 90061 is one day, one hour and 61 seconds.
  const std::pair<std::int64_t, const wchar_t*> cases[] = {
      {-5, L"0分钟"},    {0, L"0分钟"},         {59, L"1分钟"},   {119, L"1分钟"},
      {3599, L"59分钟"}, {3600, L"1小时0分钟"}, {86400, L"1天0时"}, {90061, L"1天1时"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatLendDuration(seconds), text) << seconds;
}

TEST(LendingTexts, DurationOptions) {
  auto labels = [](std::int64_t remaining) {
    std::vector<std::wstring> out;
    for (const LendDurationOption& option : BuildLendDurationOptions(remaining)) out.push_back(option.label);
    return out;
  };
  EXPECT_TRUE(labels(0).empty());
  EXPECT_TRUE(labels(-10).empty());
  // Too short for any fixed choice, so only the whole remaining time is offered. At exactly 3600
  // that entry would repeat the one-hour choice and is left out.
  EXPECT_EQ(labels(3599), std::vector<std::wstring>{L"到期前全部时长（59分钟）"});
  EXPECT_EQ(labels(3600), std::vector<std::wstring>{L"1小时"});
  EXPECT_EQ(labels(604800), (std::vector<std::wstring>{L"1小时", L"6小时", L"12小时", L"1天", L"3天", L"1周"}));
  // Just above 30 days (2,592,000 seconds). The 8,000 seconds left over give the 2 hours in the
  // last label.
  const auto all = BuildLendDurationOptions(2'600'000);
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(all[7].label, L"30天");
  EXPECT_EQ(all[8].seconds, 2'600'000);
  EXPECT_EQ(all[8].label, L"到期前全部时长（30天2时）");
  // Ten hours admit the 1 and 6 hour choices but not 12, so the exact remainder is added.
  EXPECT_EQ(labels(36000), (std::vector<std::wstring>{L"1小时", L"6小时", L"到期前全部时长（10小时0分钟）"}));
}

TEST(LendingTexts, LendableLeasesAreOwnActiveAndSoonestFirst) {
  ShellState state;
  const std::int64_t now = WallClockMs();
  state.account.leases = {
      Lease(1, 10, UtcIn(7200), "A1", "主机"),
      Lease(2, 11, UtcIn(3600), "A2"),
      Lease(3, 12, UtcIn(3600)),     // lent to this account
      Lease(4, 0, UtcIn(3600)),      // no device
      Lease(5, 13, "not a time"),
      Lease(6, 14, UtcIn(-60)),
  };
  // This record takes out lease 3. Leases 4 to 6 drop out for their missing device, unreadable end
  // and past end, which leaves 1 and 2.
  state.account.transfer_records = {AuthorizeRecord(9, 3, "incoming")};
  const auto leases = CollectLendableLeases(state, now);
  ASSERT_EQ(leases.size(), 2u);
  // Lease 2 ends an hour before lease 1 and so comes first.
  EXPECT_EQ(leases[0].lease_id, 2);
  EXPECT_EQ(leases[0].title, L"云手机A2");
  EXPECT_EQ(LendableLeaseMenuText(leases[0]), L"云手机A2  ·  " + leases[0].detail);
  EXPECT_EQ(leases[0].detail.rfind(L"到期 ", 0), 0u);
  EXPECT_NE(leases[0].detail.find(L" · 机器编号 A2"), std::wstring::npos);
  EXPECT_EQ(leases[1].title, L"主机");

  // Any "authorize" record takes its lease out, whatever its direction.
  state.account.transfer_records = {AuthorizeRecord(9, 2, "incoming"), AuthorizeRecord(8, 1, "outgoing"),
                                    AuthorizeRecord(7, 3, "incoming")};
  EXPECT_TRUE(CollectLendableLeases(state, now).empty());
}

TEST(LendingTexts, GeneratedCodeText) {
  // The device and end lines appear only once their fields are set, as the second half shows.
  LeaseAuthCode code;
  code.code = L"AQ-1";
  code.duration_seconds = 3600;
  EXPECT_EQ(LeaseAuthCodeGeneratedText(code), L"授权码已生成。\n授权时长：1小时0分钟\n\n授权码：AQ-1\n\n是否复制授权码？");
  code.device_label = L"主机";
  code.end_at = "2099-01-01";
  EXPECT_EQ(LeaseAuthCodeGeneratedText(code),
            L"授权码已生成。\n设备：主机\n授权时长：1小时0分钟\n截止：2099-01-01\n\n授权码：AQ-1\n\n是否复制授权码？");
}

TEST(LendingTexts, RecordLabelsAndDetails) {
  TransferRecord transfer;
  transfer.mode = "transfer";
  transfer.direction = "incoming";
  transfer.source_phone = "139";
  EXPECT_EQ(TransferRecordMenuText(transfer), L"云手机  ·  转移（收到）");
  EXPECT_EQ(TransferRecordDetails(transfer), L"云手机\n类型：转移（收到）\n来源账号：139");

  TransferRecord by_code = AuthorizeRecord(1, 2, "incoming");
  by_code.device_label = L"主机";
  by_code.device_cloud_no = "A1";
  // Changes the type in the details only; the menu text still names a plain authorization.
  by_code.authorize_via_code = true;
  by_code.authorize_active = true;
  by_code.duration_seconds = 90061;
  by_code.created_at = "c";
  by_code.end_at = "e";
  EXPECT_EQ(TransferRecordMenuText(by_code), L"主机（A1）  ·  授权（收到） · 授权中");
  EXPECT_EQ(TransferRecordDetails(by_code),
            L"主机（A1）\n类型：授权码（收到）\n提交时间：c\n截止时间：e\n时长：1天1时\n状态：授权中");

  // A direction other than "incoming" reads as sent. Neither phone number shows up in this
  // record's details.
  TransferRecord odd = AuthorizeRecord(1, 2, "sideways");
  odd.target_phone = "138";
  odd.source_phone = "139";
  EXPECT_EQ(TransferRecordMenuText(odd), L"云手机  ·  授权（发出） · 已结束");
  EXPECT_EQ(TransferRecordDetails(odd), L"云手机\n类型：授权（发出）\n状态：已结束");
}

TEST(LendingTexts, UtcAfterSeconds) {
  const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1'735'787'045));  // 2025-01-02T03:04:05Z
  // The 999 milliseconds are cut off, not rounded up to the next second.
  EXPECT_EQ(FormatUtcAfterSeconds(0, base + std::chrono::milliseconds(999)), "2025-01-02T03:04:05Z");
  EXPECT_EQ(FormatUtcAfterSeconds(6 * 3600, base), "2025-01-02T09:04:05Z");
  const auto now = std::chrono::system_clock::now();
  const std::string text = FormatUtcAfterSeconds(21600, now);
  ASSERT_EQ(text.size(), 20u);
  const auto parsed = ParseServerTimestampMs(text);
  ASSERT_TRUE(parsed.has_value());
  const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() + 21'600'000;
  // The text has whole seconds, so it may lag the exact time by up to 999 milliseconds.
  EXPECT_LE(std::llabs(*parsed - expected), 1000);
}

}  // namespace
}  // namespace velmora::app
