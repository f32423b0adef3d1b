// What each presenter puts on the screen: the picture turned by its quarter
// turns, fitted with the clear colour around it, never the rows a decoder
// added for alignment, and the colours the frame declares.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "tests/presenters/gui_test_environment.h"
#include "tests/presenters/presenter_test_support.h"
#include "tests/presenters/test_pictures.h"
#include "tests/support/temp_folder.h"

namespace velmora::presenters::testing {
namespace {

enum class Mode { kSoftwareWindow, kPainted, kOpenGlWindow };

std::string ModeName(Mode mode) {
  switch (mode) {
    case Mode::kSoftwareWindow:
      return "SoftwareWindow";
    case Mode::kPainted:
      return "Painted";
    case Mode::kOpenGlWindow:
      return "OpenGlWindow";
  }
  return "";
}

// Presents one frame the way the mode draws and returns the drawable's pixels.
QImage Present(Mode mode, const vykrtc::DecodedVideoFrame& frame, QSize size) {
  if (mode == Mode::kPainted) {
    VideoPresenter presenter = VideoPresenter::CreateForPainting();
    presenter.SetClearColor(kClear.red / 255.0f, kClear.green / 255.0f, kClear.blue / 255.0f, 1.0f);
    EXPECT_TRUE(presenter.SubmitFrame(frame));
    return PaintToImage(presenter, size);
  }
  ShownPresenter shown = ShowPresenter(
      mode == Mode::kOpenGlWindow ? PresenterKind::kOpenGl : PresenterKind::kSoftware, size);
  EXPECT_TRUE(shown.presenter.SubmitFrame(frame));
  return RenderAndGrab(shown);
}

struct Rect {
  int left, top, width, height;
};

// Where a w x h picture turned by `rotation` lands when fitted and centred.
Rect ExpectedPlace(int w, int h, int rotation, QSize window) {
  if (rotation % 180 != 0) std::swap(w, h);
  const double scale = std::min(double(window.width()) / w, double(window.height()) / h);
  const int fitted_width = int(scale * w);
  const int fitted_height = int(scale * h);
  return Rect{(window.width() - fitted_width) / 2, (window.height() - fitted_height) / 2,
              fitted_width, fitted_height};
}

// The source quadrant a display position shows once the picture is turned
// clockwise by `rotation`.
Rgb QuadrantShownAt(double dx, double dy, int rotation) {
  double u = dx;
  double v = dy;
  if (rotation == 90) u = dy, v = 1 - dx;
  if (rotation == 180) u = 1 - dx, v = 1 - dy;
  if (rotation == 270) u = 1 - dy, v = dx;
  return kQuadrantColours[(v >= 0.5 ? 2 : 0) + (u >= 0.5 ? 1 : 0)];
}

// Every pixel: the clear colour outside the fitted place, the right quadrant
// inside it (pixels next to a quadrant border may blend and are skipped).
void ExpectQuadrantPicture(const QImage& image, const Rect& place, int rotation,
                           const std::string& what) {
  int wrong = 0;
  std::string first;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const Rgb actual = PixelAt(image, x, y);
      const bool inside = x >= place.left && x < place.left + place.width && y >= place.top &&
                          y < place.top + place.height;
      Rgb expected = kClear;
      int tolerance = 2;
      if (inside) {
        const double dx = (x - place.left + 0.5) / place.width;
        const double dy = (y - place.top + 0.5) / place.height;
        if (std::abs((x - place.left + 0.5) - place.width / 2.0) < 3 ||
            std::abs((y - place.top + 0.5) - place.height / 2.0) < 3) {
          continue;
        }
        expected = QuadrantShownAt(dx, dy, rotation);
        tolerance = 16;
      }
      if (!Near(actual, expected, tolerance)) {
        if (wrong++ == 0) {
          first = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                  std::to_string(actual.red) + "," + std::to_string(actual.green) + "," +
                  std::to_string(actual.blue) + " expected " + std::to_string(expected.red) + "," +
                  std::to_string(expected.green) + "," + std::to_string(expected.blue);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what << ": first " << first;
}

class PresenterPixelsTest : public ::testing::TestWithParam<Mode> {};

TEST_P(PresenterPixelsTest, QuadrantsAtEveryQuarterTurn) {
  const QSize window(200, 300);
  for (int rotation : {0, 90, 180, 270}) {
    PictureSpec spec;
    spec.rotation = rotation;
    const QImage image = Present(GetParam(), MakeQuadrantFrame(spec), window);
    ASSERT_EQ(image.size(), window);
    ExpectQuadrantPicture(image, ExpectedPlace(spec.width, spec.height, rotation, window), rotation,
                          ModeName(GetParam()) + " rotation " + std::to_string(rotation));
  }
}

TEST_P(PresenterPixelsTest, PaddingRowsOfTheSurfaceNeverShow) {
  // 120 picture lines on a 128-line surface whose last rows are magenta
  // markers, drawn twice as large so that filtering would reach them.
  const QSize window(256, 256);
  const Mode mode = GetParam();
  {
    for (int rotation : {0, 90, 180, 270}) {
      for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}) {
        PictureSpec spec;
        spec.width = 128;
        spec.height = 120;
        spec.surface_height = 128;
        spec.rotation = rotation;
        spec.format = format;
        const QImage image = Present(mode, MakeQuadrantFrame(spec), window);
        ExpectQuadrantPicture(image, ExpectedPlace(spec.width, spec.height, rotation, window),
                              rotation,
                              ModeName(mode) + " rotation " + std::to_string(rotation) +
                                  (format == AV_PIX_FMT_NV12 ? " nv12" : " i420"));
      }
    }
  }
}

TEST_P(PresenterPixelsTest, ColoursFollowTheFramesMatrixAndRange) {
  const Rgb colour{200, 60, 30};
  const struct {
    const char* name;
    AVColorSpace space;
    AVColorRange range;
    AVPixelFormat format;
  } cases[] = {
      {"undeclared", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P},
      {"bt709", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P},
      {"bt601", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P},
      {"bt601 full", AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P},
      {"bt709 full nv12", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AV_PIX_FMT_NV12},
      {"yuvj", AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P},
  };
  for (const auto& c : cases) {
    PictureSpec spec;
    spec.width = 64;
    spec.height = 64;
    spec.colourspace = c.space;
    spec.range = c.range;
    spec.format = c.format;
    const QImage image = Present(GetParam(), MakeSolidFrame(spec, colour), QSize(64, 64));
    const Rgb shown = PixelAt(image, 32, 32);
    EXPECT_TRUE(Near(shown, colour, 4))
        << ModeName(GetParam()) << " " << c.name << ": " << shown.red << "," << shown.green << ","
        << shown.blue;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PresenterPixelsTest,
                         ::testing::Values(Mode::kSoftwareWindow, Mode::kPainted,
                                           Mode::kOpenGlWindow),
                         [](const ::testing::TestParamInfo<Mode>& mode_info) {
                           return ModeName(mode_info.param);
                         });

TEST(PresenterAgreementTest, BothPresentersShowTheSamePicture) {
  const QSize window(240, 320);
  for (int rotation : {0, 90}) {
    PictureSpec spec;
    spec.width = 90;
    spec.height = 160;
    spec.rotation = rotation;
    const vykrtc::DecodedVideoFrame frame = MakeGradientFrame(spec);
    const QImage software = Present(Mode::kSoftwareWindow, frame, window);
    const QImage opengl = Present(Mode::kOpenGlWindow, frame, window);
    int worst = 0;
    for (int y = 0; y < window.height(); ++y) {
      for (int x = 0; x < window.width(); ++x) {
        const Rgb a = PixelAt(software, x, y);
        const Rgb b = PixelAt(opengl, x, y);
        worst = std::max({worst, std::abs(a.red - b.red), std::abs(a.green - b.green),
                          std::abs(a.blue - b.blue)});
      }
    }
    EXPECT_LE(worst, 12) << "rotation " << rotation;
  }
}

TEST(PresenterDebugViewTest, LumaViewShowsTheLumaPlaneAsGrey) {
  velmora::testing::ScopedEnv view("VYKRTC_D3D12_DEBUG_VIEW", "LUMA");
  PictureSpec spec;
  spec.width = 64;
  spec.height = 64;
  uint8_t y = 0, cb = 0, cr = 0;
  EncodeRgb(spec, Rgb{200, 60, 30}, &y, &cb, &cr);
  const QImage image = Present(Mode::kOpenGlWindow, MakeSolidFrame(spec, Rgb{200, 60, 30}), QSize(64, 64));
  EXPECT_TRUE(Near(PixelAt(image, 32, 32), Rgb{y, y, y}, 2));
}

}  // namespace
}  // namespace velmora::presenters::testing
