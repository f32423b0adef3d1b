// Wheel, smooth scroll and the scroll bar, with a clock the test moves.

#include <gtest/gtest.h>

#include "app/shell/logic/list_scrolling.h"
#include "app/shell/logic/window_hit_test.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

class Scrolling : public ::testing::Test {
 protected:
  Scrolling() {
    state_.active_view = kDashboardView;
    state_.device_list_scroll.maximum = 1000;
    hooks_.now = [this] { return now_; };
    hooks_.set_offset = [this](std::int32_t offset) {
      state_.device_list_scroll.offset = std::clamp(offset, 0, state_.device_list_scroll.maximum);
      return true;
    };
    hooks_.arm_timer = [this] { timer_ = true; };
    hooks_.kill_timer = [this] { timer_ = false; };
  }
  // Runs the 16 ms timer until the animation ends.
  void RunAnimation() {
    for (int i = 0; i < 20 && timer_; ++i) {
      now_ += 16;
      StepSmoothScroll(state_, hooks_);
    }
  }
  std::int32_t offset() const { return state_.device_list_scroll.offset; }

  ShellState state_;
  ScrollHooks hooks_;
  std::uint64_t now_ = 1000;
  bool timer_ = false;
};

TEST_F(Scrolling, FineDeltasScrollAtOnceAndKeepNoRemainderTheyUsed) {
  struct Case {
    std::int32_t dpi, delta, pixels, remainder;
  };
  const Case cases[] = {{96, -30, 24, 0}, {96, -1, 1, 0}, {144, -30, 36, 0}, {96, -119, 95, 0}};
  for (const Case& c : cases) {
    state_.device_list_scroll.offset = 500;
    state_.list_wheel = ListWheelState{};
    ApplyWheelDelta(state_, c.delta, c.dpi, hooks_);
    EXPECT_EQ(offset(), 500 + c.pixels) << c.delta << "@" << c.dpi;
    EXPECT_EQ(state_.list_wheel.delta_remainder, c.remainder);
    EXPECT_FALSE(timer_);
  }
}

TEST_F(Scrolling, NotchesAnimateAndAddUp) {
  state_.device_list_scroll.offset = 100;
  ApplyWheelDelta(state_, -120, 96, hooks_);
  EXPECT_TRUE(timer_);
  EXPECT_EQ(offset(), 100) << "the animation starts where it is";
  now_ += 45;
  EXPECT_EQ(SmoothScrollPosition(state_.list_wheel, now_), 148) << "halfway, eased";
  ApplyWheelDelta(state_, -120, 96, hooks_);
  EXPECT_EQ(state_.list_wheel.animation_to, 100 + 192) << "two notches aim 192 below where the first began";
  RunAnimation();
  EXPECT_EQ(offset(), 292);
  EXPECT_FALSE(timer_);

  state_.device_list_scroll.offset = 500;
  ApplyWheelDelta(state_, 120, 144, hooks_);
  RunAnimation();
  EXPECT_EQ(offset(), 356) << "a notch up is 144 pixels at 144 DPI";

  state_.device_list_scroll.offset = 10;
  ApplyWheelDelta(state_, 120, 96, hooks_);
  RunAnimation();
  EXPECT_EQ(offset(), 0) << "the target is clamped";
}

TEST_F(Scrolling, SmallTargetsJumpWithoutAnimation) {
  state_.device_list_scroll.offset = 300;
  SmoothScrollTo(state_, 302, hooks_);
  EXPECT_EQ(offset(), 302);
  EXPECT_FALSE(timer_);
  SmoothScrollTo(state_, 302, hooks_);
  EXPECT_FALSE(timer_);
  state_.active_page = 2;
  SmoothScrollTo(state_, 900, hooks_);
  EXPECT_EQ(offset(), 302) << "only the device page scrolls";
}

TEST_F(Scrolling, TrackAndThumb) {
  state_.frame.scroll_track_rect = {995, 100, 1000, 500};
  state_.frame.scroll_thumb_rect = {995, 100, 1000, 200};
  EXPECT_EQ(ScrollOffsetFromTrackY(state_, 50), 0);
  EXPECT_EQ(ScrollOffsetFromTrackY(state_, 250), 500);
  EXPECT_EQ(ScrollOffsetFromTrackY(state_, 900), 1000);
  state_.list_drag = {true, 150, 400};
  EXPECT_EQ(ScrollOffsetForThumbDrag(state_, 180), 500);
  EXPECT_EQ(ScrollOffsetForThumbDrag(state_, -500), 400 - 2167) << "clamped by the offset setter";
  state_.device_list_scroll.maximum = 0;
  EXPECT_EQ(ScrollOffsetFromTrackY(state_, 250), 0);
}

TEST(WindowHitTest, BorderCornersCaptionAndButtons) {
  ShellState state;
  state.frame.caption_rect = {12, 0, 1100, 52};
  state.frame.minimise_button_rect = {1128, 12, 1160, 44};
  state.frame.close_button_rect = {1168, 12, 1200, 44};
  struct Case {
    std::int32_t x, y;
    WindowHit hit;
  };
  const Case cases[] = {
      {2, 2, WindowHit::kTopLeft},       {1215, 3, WindowHit::kTopRight},  {3, 815, WindowHit::kBottomLeft},
      {1215, 815, WindowHit::kBottomRight}, {600, 5, WindowHit::kTop},   {5, 400, WindowHit::kLeft},
      {1214, 400, WindowHit::kRight},    {600, 813, WindowHit::kBottom}, {600, 30, WindowHit::kCaption},
      {1140, 20, WindowHit::kClient},    {1180, 20, WindowHit::kClient}, {600, 300, WindowHit::kClient},
      {8, 8, WindowHit::kClient},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitTestShellWindow(state, c.x, c.y, 1220, 820), c.hit) << c.x << "," << c.y;
  }
}

TEST(WindowHitTest, DeviceCardsExceptTheirOwnControls) {
  ShellState state;
  state.active_view = kDashboardView;
  state.device_viewport_rect = {100, 100, 900, 700};
  state.card_rects_by_device = {{100, 100, 256, 377}, {}, {268, 100, 424, 377}};
  const CardControlTest menu_at_top = [](std::int32_t, std::int32_t, std::int32_t y) { return y < 130; };
  EXPECT_EQ(HitTestDeviceCard(state, 150, 200, menu_at_top), 0);
  EXPECT_EQ(HitTestDeviceCard(state, 300, 200, menu_at_top), 2);
  EXPECT_EQ(HitTestDeviceCard(state, 300, 110, menu_at_top), -1) << "the card's menu button";
  EXPECT_EQ(HitTestDeviceCard(state, 260, 200, menu_at_top), -1) << "between cards";
  EXPECT_EQ(HitTestDeviceCard(state, 150, 50, menu_at_top), -1) << "outside the viewport";
  state.active_page = 3;
  EXPECT_EQ(HitTestDeviceCard(state, 150, 200, menu_at_top), -1);
}

}  // namespace
}  // namespace velmora::app
