// When a receive stream asks for a key frame, driven by hand on a clock of
// its own: pictures every 33 ms, one of them lost for good.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "vykrtc/lost_picture_policy.h"

namespace vykrtc::internal {
namespace {

constexpr int64_t kFrameMs = 33;

// A stream that has shown ten pictures, each delivered 5 ms after its start.
class LostPicturePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Picture(true);
    for (int i = 0; i < 10; ++i) Picture();
  }
  // One picture starts now and, unless lost, is delivered `delivery_ms` later.
  void Picture(bool key = false, bool lost = false, int64_t delivery_ms = 5) {
    Check(now_);
    policy_.OnPictureStart(now_, key);
    if (!lost) deliveries_.push_back({now_ + delivery_ms, key});
    now_ += kFrameMs;
  }
  // Runs the clock up to `until` a millisecond at a time: deliveries due,
  // then a poll, keeping what it asked for.
  void Check(int64_t until) {
    for (; polled_ <= until; ++polled_) {
      while (!deliveries_.empty() && deliveries_.front().first <= polled_) {
        policy_.OnPictureDelivered(deliveries_.front().first, deliveries_.front().second);
        deliveries_.pop_front();
      }
      if (auto request = policy_.Poll(polled_)) requests_.push_back({polled_, *request});
    }
  }
  struct Made {
    int64_t at;
    KeyFrameRequest request;
  };

  LostPicturePolicy policy_;
  int64_t now_ = 1000;
  int64_t polled_ = 1000;
  std::vector<Made> requests_;
  std::deque<std::pair<int64_t, bool>> deliveries_;  // when, and whether a key picture
};

TEST_F(LostPicturePolicyTest, APictureLostForGoodAsksOnceWithinTheRepairWindow) {
  const int64_t lost_at = now_;
  Picture(false, true);
  for (int i = 0; i < 5; ++i) Picture(false, true);  // held: they refer to the lost one
  Check(now_);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_STREQ(requests_[0].request.reason, "picture_lost");
  EXPECT_GE(requests_[0].request.frames_waiting, 2);
  EXPECT_GE(requests_[0].at - lost_at, policy_.RepairWindowMs());
  EXPECT_LE(requests_[0].at - lost_at, policy_.RepairWindowMs() + kFrameMs);
  // The key frame answers whole: the stream runs on without another request.
  Picture(true);
  for (int i = 0; i < 60; ++i) Picture();
  Check(now_);
  EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(LostPicturePolicyTest, WithoutLossOrWithLatePicturesNothingIsAsked) {
  for (int i = 0; i < 300; ++i) Picture(i % 60 == 0);
  // Pictures ever later (a decoder on a machine getting busier) widen the
  // window they are allowed.
  for (int i = 0; i < 40; ++i) Picture(false, false, 5 + 2 * i);
  Check(now_);
  EXPECT_TRUE(requests_.empty());
  EXPECT_GE(policy_.RepairWindowMs(), 2 * 80);
}

TEST_F(LostPicturePolicyTest, AnAnswerLostTooIsAskedForAgainNoSoonerThanTheInterval) {
  Picture(false, true);
  for (int i = 0; i < 6; ++i) Picture(false, true);
  Picture(true, true);  // the answer, itself hit by loss
  for (int i = 0; i < 30; ++i) Picture(false, true);
  Check(now_);
  ASSERT_GE(requests_.size(), 2u);
  EXPECT_STREQ(requests_[1].request.reason, "key_frame_lost");
  for (size_t i = 1; i < requests_.size(); ++i) {
    EXPECT_GE(requests_[i].at - requests_[i - 1].at, LostPicturePolicy::kMinRequestIntervalMs);
  }
  // Never more than five a second, however long the stall.
  EXPECT_LE(requests_.size(), static_cast<size_t>((now_ - requests_[0].at) / 200 + 1));
}

TEST(LostPicturePolicyStartTest, NothingIsAskedBeforeTheFirstPicture) {
  LostPicturePolicy policy;
  for (int64_t t = 0; t < 3000; t += kFrameMs) {
    policy.OnPictureStart(t, false);
    EXPECT_FALSE(policy.Poll(t + 1).has_value());
  }
}

}  // namespace
}  // namespace vykrtc::internal
