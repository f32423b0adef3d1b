#include "app/presenters/video_geometry.h"

#include <gtest/gtest.h>

namespace velmora::presenters {
namespace {

TEST(VideoGeometryTest, RotationsNormaliseToQuarterTurns) {
  const struct {
    int32_t in;
    int32_t out;
  } cases[] = {{0, 0},     {90, 90},   {180, 180}, {270, 270}, {360, 0}, {450, 90},
               {-90, 270}, {-180, 180}, {45, 0},   {-45, 0},   {720, 0}, {-450, 270}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeRotationDegrees(c.in), c.out) << c.in;

  EXPECT_EQ(RotateFrameGeometry(1920, 1080, 90), (RotatedFrameGeometry{1080, 1920, 1}));
  EXPECT_EQ(RotateFrameGeometry(1920, 1080, -90), (RotatedFrameGeometry{1080, 1920, 3}));
  EXPECT_EQ(RotateFrameGeometry(1920, 1080, 180), (RotatedFrameGeometry{1920, 1080, 2}));
  EXPECT_EQ(RotateFrameGeometry(1920, 1080, 45), (RotatedFrameGeometry{1920, 1080, 0}));
}

TEST(VideoGeometryTest, FitCentresTheLargestRectangleOfTheAspect) {
  const struct {
    RotatedFrameGeometry geometry;
    PixelRect target;
    PixelRect fitted;
  } cases[] = {
      // A landscape frame turned upright in a square: bars left and right.
      {{1080, 1920, 1}, {0, 0, 1000, 1000}, {219, 0, 781, 1000}},
      {{720, 1280, 0}, {0, 0, 540, 960}, {0, 0, 540, 960}},
      {{720, 1280, 0}, {0, 0, 1000, 960}, {230, 0, 770, 960}},
      {{1280, 720, 0}, {10, 20, 650, 1300}, {10, 480, 650, 840}},
      // A target one pixel tall or less counts as one pixel tall.
      {{100, 100, 0}, {0, 0, 50, 0}, {24, 0, 25, 1}},
      // Never smaller than one pixel.
      {{10000, 1, 0}, {0, 0, 10, 10}, {0, 4, 10, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitVideoRect(c.geometry, c.target), c.fitted)
        << c.geometry.width << "x" << c.geometry.height << " into " << c.target.width() << "x"
        << c.target.height();
  }
  EXPECT_EQ(EnsureNonEmptyRect({5, 5, 5, 4}), (PixelRect{5, 5, 6, 6}));
  EXPECT_EQ(EnsureNonEmptyRect({5, 5, 7, 8}), (PixelRect{5, 5, 7, 8}));
}

TEST(VideoGeometryTest, ContentRectanglesWhenInsetsLeaveNothing) {
  const PixelRect client{0, 0, 800, 600};
  const struct {
    ContentInsets insets;
    ContentRectRule rule;
    PixelRect content;
  } cases[] = {
      {{0, 37, 0, 0}, ContentRectRule::kWholeClientWhenEmpty, {0, 37, 800, 600}},
      {{0, 37, 0, 0}, ContentRectRule::kAtLeastOnePixel, {0, 37, 800, 600}},
      {{0, 700, 0, 0}, ContentRectRule::kWholeClientWhenEmpty, {0, 0, 800, 600}},
      {{0, 700, 0, 0}, ContentRectRule::kAtLeastOnePixel, {0, 700, 800, 701}},
      {{900, 0, 0, 0}, ContentRectRule::kAtLeastOnePixel, {900, 0, 901, 600}},
      {{400, 0, 400, 0}, ContentRectRule::kWholeClientWhenEmpty, {0, 0, 800, 600}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentRect(client, c.insets, c.rule), c.content)
        << c.insets.left << "," << c.insets.top << "," << c.insets.right << "," << c.insets.bottom;
  }
}

TEST(VideoGeometryTest, PointsMapOverTheRectangleThatIsDrawn) {
  // A 720x1280 portrait picture in a 1000x1280 target: fitted it spans
  // x 140..860; stretched it fills the target.
  const PixelRect target{0, 0, 1000, 1280};
  const struct {
    const char* name;
    int32_t x;
    int32_t y;
    bool clamp;
    bool stretch;
    bool valid;
    double fx;
    double fy;
  } cases[] = {
      {"fit centre", 500, 640, false, false, true, 0.5, 0.5},
      {"fit left edge", 140, 0, false, false, true, 0.0, 0.0},
      {"fit right edge is outside", 860, 640, false, false, false, 0, 0},
      {"fit right edge clamped", 860, 640, true, false, true, 719.0 / 720.0, 0.5},
      {"fit bar", 50, 640, false, false, false, 0, 0},
      {"fit bar clamped", 50, 640, true, false, true, 0.0, 0.5},
      {"fit below clamped", 500, 5000, true, false, true, 0.5, 1279.0 / 1280.0},
      {"stretch bar is picture", 50, 640, false, true, true, 0.05, 0.5},
      {"stretch right edge clamped", 1000, 0, true, true, true, 0.999, 0.0},
  };
  for (const auto& c : cases) {
    const VideoPointMapping m = MapPointToVideoRect(target, 720, 1280, 0, c.x, c.y, c.clamp, c.stretch);
    EXPECT_EQ(m.valid, c.valid) << c.name;
    if (!c.valid || !m.valid) continue;
    EXPECT_NEAR(m.x, c.fx, 1e-9) << c.name;
    EXPECT_NEAR(m.y, c.fy, 1e-9) << c.name;
    EXPECT_EQ(m.width, 720) << c.name;
    EXPECT_EQ(m.height, 1280) << c.name;
  }

  // The size sent beside the fractions is the picture's after rotation.
  const VideoPointMapping turned = MapPointToVideoRect(target, 1280, 720, 90, 500, 640, false, false);
  ASSERT_TRUE(turned.valid);
  EXPECT_EQ(turned.width, 720);
  EXPECT_EQ(turned.height, 1280);
  EXPECT_FALSE(MapPointToVideoRect(target, 0, 720, 0, 1, 1, true, false).valid);
}

TEST(VideoGeometryTest, VisibleUvScaleKeepsPaddingOut) {
  const UvScale padded = ComputeVisibleUvScale(1920, 1080, 1920, 1088);
  EXPECT_FLOAT_EQ(padded.x, 1.0f);
  EXPECT_NEAR(padded.y, 1080.0 / 1088.0, 1e-6);
  const UvScale unknown = ComputeVisibleUvScale(1920, 1080, 0, 0);
  EXPECT_FLOAT_EQ(unknown.x, 1.0f);
  EXPECT_FLOAT_EQ(unknown.y, 1.0f);
  const UvScale larger = ComputeVisibleUvScale(2000, 1080, 1920, 1080);
  EXPECT_FLOAT_EQ(larger.x, 1.0f);
}

}  // namespace
}  // namespace velmora::presenters
