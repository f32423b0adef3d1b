#include "app/stream_window_host/window_geometry.h"

#include <gtest/gtest.h>

namespace velmora::app::stream_window_host {
namespace {

ScreenFacts Screen(int width, int height, int dpi = 96) { return ScreenFacts{HostRect{0, 0, width, height}, dpi}; }

TEST(WindowGeometry, RotationAndOrientation) {
  const std::pair<int, int> rotations[] = {{-90, 270}, {450, 90}, {720, 0}, {45, 0}, {-360, 0}, {180, 180}};
  for (const auto& [given, normalized] : rotations) EXPECT_EQ(NormalizeRotation(given), normalized) << given;
  EXPECT_TRUE(IsLandscapeFrame(1080, 1920, 90));
  EXPECT_FALSE(IsLandscapeFrame(1000, 1000, 0));
  EXPECT_EQ(OrientedFrameSize(1920, 1080, 270), (FrameSize{1080, 1920}));
}

TEST(WindowGeometry, ScalingAndBarsAtTwoDpis) {
  EXPECT_EQ(ScaleForDpi(5, 144), 8);  // 7.5 rounds away from zero
  EXPECT_EQ(TitleBarBand(96), 37);
  EXPECT_EQ(TitleBarBand(144), 63 - 8);
  EXPECT_EQ(TitleBarRect(432, 96), (HostRect{0, 0, 432 + 41, 42}));
  EXPECT_EQ(TitleBarRect(432, 144).right, 432 + 69 - 8);
  // The side bar overlaps the picture's right edge by the overlap and
  // starts under the title bar.
  EXPECT_EQ(SideBarRect(432, 768, 96), (HostRect{427, 41, 473, 768}));
  EXPECT_EQ(SideBarRect(432, 30, 96).bottom, 41 + 200);
}

TEST(WindowGeometry, FrameFittedRectangles) {
  // A tall work area: 0.88 of its height, the picture's aspect, nothing shrunk.
  const HostRect tall = ComputeWindowRectForFrame(Screen(1080, 1920), 1080, 1920);
  EXPECT_EQ(VideoAreaSize(tall.width(), tall.height(), 96), (FrameSize{951, 1727}));
  EXPECT_EQ(tall.left, (1080 - tall.width()) / 2);
  // A small one: the minimum size, shrunk to the available height.
  const HostRect small = ComputeWindowRectForFrame(Screen(800, 600), 1080, 1920);
  EXPECT_EQ(VideoAreaSize(small.width(), small.height(), 96), (FrameSize{320, 504}));
  // At 144 DPI every constant scales: the minimum height 560 becomes 840.
  const HostRect scaled = ComputeWindowRectForFrame(Screen(3000, 900, 144), 1080, 1920);
  EXPECT_EQ(scaled.height(), std::max(270, 900 - 2 * 72));
}

TEST(WindowGeometry, ResizePlans) {
  const ScreenFacts screen = Screen(1600, 1000);
  const AppliedFrameGeometry none{};
  EXPECT_TRUE(PlanWindowResizeForFrame(screen, std::nullopt, none, 1920, 1080, 0).resize);
  EXPECT_FALSE(PlanWindowResizeForFrame(screen, std::nullopt, none, 1080, 1920, 0).resize);
  const AppliedFrameGeometry portrait{1080, 1920, 0};
  const WindowResizePlan turn = PlanWindowResizeForFrame(screen, std::nullopt, portrait, 1920, 1080, 0);
  EXPECT_TRUE(turn.resize);
  ASSERT_TRUE(turn.rect);
  EXPECT_GT(turn.rect->width(), turn.rect->height());
  EXPECT_FALSE(PlanWindowResizeForFrame(screen, std::nullopt, portrait, 720, 1280, 0).resize);
  EXPECT_EQ(PlanWindowResizeForFrame(screen, std::nullopt, portrait, 1080, 1920, 450).rotation, 90);
  // A window already within 12 DIP of the plan is left alone.
  HostRect near = *turn.rect;
  near.left += 12;
  near.right += 12;
  EXPECT_FALSE(PlanWindowResizeForFrame(screen, near, portrait, 1920, 1080, 0).resize);
  near.left += 1;
  near.right += 1;
  EXPECT_TRUE(PlanWindowResizeForFrame(screen, near, portrait, 1920, 1080, 0).resize);
}

TEST(WindowGeometry, ResizeBorder) {
  EXPECT_EQ(HitTestResizeBorder(400, 800, 6, 6, 144), ResizeEdge::kTopLeft);
  EXPECT_EQ(HitTestResizeBorder(400, 800, 200, 6, 144), ResizeEdge::kTop);
  EXPECT_EQ(HitTestResizeBorder(400, 800, 200, 400, 144), ResizeEdge::kNone);
  EXPECT_EQ(HitTestResizeBorder(400, 800, 396, 799, 96), ResizeEdge::kBottomRight);
  EXPECT_EQ(HitTestResizeBorder(400, 800, 5, 400, 96), ResizeEdge::kNone);
}

}  // namespace
}  // namespace velmora::app::stream_window_host
