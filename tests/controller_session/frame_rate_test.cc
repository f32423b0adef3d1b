#include "app/controller_session/frame_rate.h"

#include <gtest/gtest.h>

#include <clocale>

namespace velmora::app {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(FrameRateTest, SamplesInSequence) {
  std::optional<int64_t> stored;
  // First sample: no earlier time.
  EXPECT_EQ(FormatFrameRate(100, stored, 0, 1000 * kMs), L"-1");
  EXPECT_EQ(stored, 100);
  // 60 frames in 2000 ms.
  EXPECT_EQ(FormatFrameRate(160, stored, 1000 * kMs, 3000 * kMs), L"30.00");
  // 1001 frames in 33400 ms: 29.97.
  EXPECT_EQ(FormatFrameRate(1161, stored, 3000 * kMs, 36400 * kMs), L"29.97");
  // A counter that went down (new stream) restarts the sampling.
  EXPECT_EQ(FormatFrameRate(10, stored, 36400 * kMs, 37400 * kMs), L"-1");
  EXPECT_EQ(stored, 10);
  // Less than 1 ms between samples; the counter is still taken.
  EXPECT_EQ(FormatFrameRate(12, stored, 37400 * kMs, 37400 * kMs + 999'999), L"-1");
  EXPECT_EQ(stored, 12);
  // No frames at all in one second.
  EXPECT_EQ(FormatFrameRate(12, stored, 37400 * kMs, 38400 * kMs), L"0.00");
  // A missing counter clears the stored one.
  EXPECT_EQ(FormatFrameRate(std::nullopt, stored, 38400 * kMs, 39400 * kMs), L"-1");
  EXPECT_FALSE(stored.has_value());
  EXPECT_EQ(FormatFrameRate(50, stored, 39400 * kMs, 40400 * kMs), L"-1");
}

TEST(FrameRateTest, DecimalPointIgnoresProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is missing: scripts/install-deps makes it";
  std::optional<int64_t> stored = 0;
  const std::wstring rate = FormatFrameRate(15, stored, 1000 * kMs, 1500 * kMs);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(rate, L"30.00");
}

}  // namespace
}  // namespace velmora::app
