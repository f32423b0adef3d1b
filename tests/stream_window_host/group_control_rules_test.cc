#include "app/stream_window_host/group_control_rules.h"

#include <gtest/gtest.h>

namespace velmora::app::stream_window_host {
namespace {

using Ids = std::vector<std::int64_t>;

TEST(GroupControlRules, SecondariesComeFromTheListLessThePrimary) {
  EXPECT_EQ(SecondaryDeviceIds(5, {5, 5, 7}), (Ids{7}));
  EXPECT_EQ(SecondaryDeviceIds(5, {5, 0, -3, 7, 7, 9}), (Ids{7, 9}));
  EXPECT_EQ(SecondaryDeviceIds(5, {7, 5}), (Ids{7})) << "the primary comes from the configuration";
  EXPECT_TRUE(SecondaryDeviceIds(5, {5, 5}).empty());
  EXPECT_EQ(NormalizeGroupDeviceIds(5, {7, 5, 9}), (Ids{5, 7, 9}));
}

TEST(GroupControlRules, SecondaryConfigurationsControlWithoutVideo) {
  velmora::ProbeConfig primary;
  primary.device_id = 5;
  primary.user_token = "tok";
  primary.ttl_seconds = 60;
  primary.watch = true;
  primary.control = false;
  primary.use_pro_token = true;
  const velmora::ProbeConfig secondary = SecondaryConfig(primary, 7);
  EXPECT_EQ(secondary.device_id, 7);
  EXPECT_EQ(secondary.ttl_seconds, 1200);
  EXPECT_FALSE(secondary.watch);
  EXPECT_TRUE(secondary.control);
  EXPECT_EQ(secondary.user_token, "tok");
  EXPECT_TRUE(secondary.use_pro_token);
}

TEST(GroupControlRules, MoveThrottleIsOneClockForTheWholeGroup) {
  const std::pair<size_t, int> intervals[] = {{1, 16}, {5, 16}, {6, 24}, {11, 24}, {12, 33}, {19, 33}, {20, 40}, {25, 40}};
  for (const auto& [count, ms] : intervals) EXPECT_EQ(GroupTouchMoveInterval(count).count(), ms) << count;

  using Clock = GroupMoveThrottle::Clock;
  const Clock::time_point start{};
  GroupMoveThrottle throttle;
  throttle.Reset(start);
  EXPECT_FALSE(throttle.Admit(start + std::chrono::milliseconds(15), 3)) << "within 16 ms of the start";
  EXPECT_TRUE(throttle.Admit(start + std::chrono::milliseconds(16), 3));
  // Ten primary moves 5 ms apart with 25 secondaries: mirrored ones stay 40 ms apart.
  Clock::time_point last = start + std::chrono::milliseconds(16);
  int admitted = 0;
  for (int i = 1; i <= 20; ++i) {
    const Clock::time_point now = start + std::chrono::milliseconds(16 + 5 * i);
    if (throttle.Admit(now, 25)) {
      EXPECT_GE(now - last, std::chrono::milliseconds(40));
      last = now;
      ++admitted;
    }
  }
  EXPECT_EQ(admitted, 2);
}

}  // namespace
}  // namespace velmora::app::stream_window_host
