#include "app/presenters/colour_conversion.h"

#include <gtest/gtest.h>

#include <array>

extern "C" {
#include <libavutil/frame.h>
}

namespace velmora::presenters {
namespace {

std::array<double, 3> Convert(const YuvColourSpec& spec, int y, int cb, int cr) {
  const YuvToRgb t = YuvToRgbFor(spec);
  const double in[3] = {y / 255.0 - t.offset[0], cb / 255.0 - t.offset[1], cr / 255.0 - t.offset[2]};
  std::array<double, 3> rgb{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) rgb[row] += t.matrix[row * 3 + column] * in[column];
  }
  return rgb;
}

TEST(ColourConversionTest, Bt709LimitedMatchesTheReferenceCoefficients) {
  const YuvToRgb t = YuvToRgbFor(YuvColourSpec{YuvMatrix::kBt709, false});
  EXPECT_NEAR(t.matrix[0], 1.16438356, 1e-6);
  EXPECT_NEAR(t.matrix[2], 1.79274107, 1e-6);
  EXPECT_NEAR(t.matrix[4], -0.21324861, 1e-6);
  EXPECT_NEAR(t.matrix[5], -0.53290933, 1e-6);
  EXPECT_NEAR(t.matrix[7], 2.11240179, 1e-6);
  EXPECT_NEAR(t.offset[0], 16.0 / 255.0, 1e-7);
}

TEST(ColourConversionTest, SamplesDecodeToTheColoursTheyWereMadeFrom) {
  const struct {
    const char* name;
    YuvColourSpec spec;
    int y, cb, cr;
    double r, g, b;
  } cases[] = {
      {"709 limited black", {YuvMatrix::kBt709, false}, 16, 128, 128, 0, 0, 0},
      {"709 limited white", {YuvMatrix::kBt709, false}, 235, 128, 128, 1, 1, 1},
      {"709 limited red", {YuvMatrix::kBt709, false}, 63, 102, 240, 1, 0, 0},
      {"601 limited red", {YuvMatrix::kBt601, false}, 81, 90, 240, 1, 0, 0},
      {"601 limited green", {YuvMatrix::kBt601, false}, 145, 54, 34, 0, 1, 0},
      {"709 full black", {YuvMatrix::kBt709, true}, 0, 128, 128, 0, 0, 0},
      {"709 full white", {YuvMatrix::kBt709, true}, 255, 128, 128, 1, 1, 1},
      {"601 full blue", {YuvMatrix::kBt601, true}, 29, 255, 107, 0, 0, 1},
  };
  for (const auto& c : cases) {
    const auto rgb = Convert(c.spec, c.y, c.cb, c.cr);
    EXPECT_NEAR(rgb[0], c.r, 0.012) << c.name;
    EXPECT_NEAR(rgb[1], c.g, 0.012) << c.name;
    EXPECT_NEAR(rgb[2], c.b, 0.012) << c.name;
  }
}

TEST(ColourConversionTest, FrameDeclarationsPickMatrixAndRange) {
  AVFrame* picture = av_frame_alloc();
  const struct {
    AVColorSpace space;
    AVColorRange range;
    AVPixelFormat format;
    YuvColourSpec spec;
  } cases[] = {
      {AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, {YuvMatrix::kBt709, false}},
      {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, {YuvMatrix::kBt709, false}},
      {AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AV_PIX_FMT_NV12, {YuvMatrix::kBt601, false}},
      {AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, {YuvMatrix::kBt601, true}},
      {AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, {YuvMatrix::kBt2020, false}},
      {AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P, {YuvMatrix::kBt709, true}},
  };
  for (const auto& c : cases) {
    picture->colorspace = c.space;
    picture->color_range = c.range;
    picture->format = c.format;
    EXPECT_EQ(ColourSpecOf(*picture), c.spec) << c.space << " " << c.range;
  }
  av_frame_free(&picture);
}

}  // namespace
}  // namespace velmora::presenters
