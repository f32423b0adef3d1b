#include "app/shell/pages/download_pacer.h"

#include <gtest/gtest.h>

#include "app/shell/pages/update_progress_texts.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// Time moves only when the pacer sleeps or the test says so.
class FakeClock final : public DownloadClock {
 public:
  std::chrono::nanoseconds Now() override { return now; }
  void SleepFor(std::chrono::nanoseconds duration) override {
    slept += duration;
    now += duration;
  }
  std::chrono::nanoseconds now{1'000'000'000};
  std::chrono::nanoseconds slept{0};
};

TEST(UpdateProgressTexts, Table) {
  EXPECT_EQ(FormatDownloadProgressText(5'242'880, 10'485'760), L"正在下载更新... 50%  (5.00 MB / 10.00 MB)");
  EXPECT_EQ(FormatDownloadProgressText(20, 10), L"正在下载更新... 100%  (20 B / 10 B)");
  EXPECT_EQ(FormatDownloadProgressText(1536, 0), L"正在下载更新... 1.5 KB");
  EXPECT_EQ(FormatDownloadSpeedText(2'500'000) + kUpdateSpeedLimitSuffix, L"当前速度：2.38 MB/s  ·  限速 20 Mbps");
  EXPECT_EQ(FormatDownloadSpeedText(0), L"当前速度：0 MB/s");
  EXPECT_EQ(FormatDownloadSpeedText(1'058'000), L"当前速度：1.00 MB/s");
  EXPECT_EQ(FormatTransferSize(1023), L"1023 B");
  EXPECT_EQ(FormatTransferSize(1'048'576 + 10'486), L"1.01 MB");
  EXPECT_EQ(UpdateProgressPosition(5, 0), 0);
  EXPECT_EQ(UpdateProgressPosition(1, 3), 333);
  EXPECT_EQ(UpdateProgressPosition(30, 10), 1000);
  EXPECT_EQ(UpdateProgressPosition(UINT64_MAX, UINT64_MAX), 1000);
}

TEST(DownloadPacer, HoldsTheRate) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t rate;
    std::chrono::nanoseconds at_least;
  };
  const Case cases[] = {
      {10'000'000, kUpdateDownloadBytesPerSecond, 4s},
      {2'500'000, kUpdateDownloadBytesPerSecond, 1s},
      {10'000'000, 0, 0s},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    DownloadPacer pacer(clock, c.rate, 0, nullptr);
    pacer.Start();
    for (std::uint64_t sent = 0; sent < c.bytes; sent += 65'536) pacer.Add(std::min<std::uint64_t>(65'536, c.bytes - sent));
    EXPECT_GE(clock.slept, c.at_least) << c.bytes << "@" << c.rate;
    // Never more than the rate asks for.
    EXPECT_LE(clock.slept, c.at_least + 1ms) << c.bytes << "@" << c.rate;
  }
}

TEST(DownloadPacer, AFastNetworkIsNotSlowedFurther) {
  FakeClock clock;
  DownloadPacer pacer(clock, kUpdateDownloadBytesPerSecond, 0, nullptr);
  pacer.Start();
  clock.now += 2s;  // a slow link: two seconds for one chunk
  pacer.Add(65'536);
  EXPECT_EQ(clock.slept, 0ns);
}

TEST(DownloadPacer, ReportsFirstEveryIntervalAndLast) {
  FakeClock clock;
  std::vector<ShellAppUpdateProgress> reports;
  DownloadPacer pacer(clock, 0, 1000, [&](const ShellAppUpdateProgress& p) { reports.push_back(p); });
  pacer.Start();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].downloaded, 0u);
  EXPECT_EQ(reports[0].speed, 0u);
  for (int i = 0; i < 10; ++i) {
    clock.now += 50ms;
    pacer.Add(10);
  }
  // 500 ms of arrivals every 50 ms: one report per 150 ms.
  EXPECT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[1].downloaded, 30u);
  EXPECT_EQ(reports[1].speed, 200u);  // 30 bytes in 150 ms
  pacer.Finish();
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.back().downloaded, 100u);
  EXPECT_EQ(reports.back().total, 1000u);
}

}  // namespace
}  // namespace velmora::app
