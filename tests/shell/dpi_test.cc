// DPI scaling, the fitted layout DPI and the window's size for a view.

#include <gtest/gtest.h>

#include "app/shell/logic/shell_dpi.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

TEST(ShellDpi, ScaleForDpiRoundsHalvesAwayFromZero) {
  struct Case {
    std::int32_t value, dpi, expected;
  };
  for (const Case c : {Case{40, 0, 40}, Case{40, 96, 40}, Case{40, 144, 60}, Case{25, 120, 31}, Case{3, 48, 2},
                       Case{-3, 48, -2}, Case{1, 144, 2}}) {
    EXPECT_EQ(ScaleForDpi(c.value, c.dpi), c.expected) << c.value << "@" << c.dpi;
  }
  EXPECT_EQ(DpiForDevicePixelRatio(1.0), 96u);
  EXPECT_EQ(DpiForDevicePixelRatio(1.5), 144u);
  EXPECT_EQ(DpiForDevicePixelRatio(0.0), 96u);
}

TEST(ShellDpi, FittedLayoutDpi) {
  struct Case {
    std::int32_t w, h;
    bool dashboard;
    std::uint32_t dpi, expected;
  };
  const Case cases[] = {
      {1000, 700, true, 144, 122},   // only the part above 100 % shrinks
      {500, 800, false, 144, 107},   // the sign-in page shrinks whole
      {1830, 1230, true, 144, 144},  // the design size fits
      {5000, 5000, true, 144, 144},
      {800, 600, true, 72, 96},      // below 96 is laid out at 96
      {0, 0, true, 144, 144},        // minimised: unchanged
      {100, 100, false, 144, 96},    // never below 96
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeFittedLayoutDpi(c.w, c.h, c.dashboard, c.dpi), c.expected) << c.w << "x" << c.h << "@" << c.dpi;
  }
}

TEST(ShellDpi, LogicalScaleFollowsLayoutOverWindowDpi) {
  ShellState state;
  EXPECT_EQ(LayoutScaleDpi(state), 96) << "ratio 1: the DIP values hold exactly";
  state.window_dpi = 144;
  state.layout_dpi = 144;
  EXPECT_EQ(LayoutScaleDpi(state), 96) << "an unreduced layout is one DIP a logical pixel";
  state.layout_dpi = 122;
  EXPECT_EQ(LayoutScaleDpi(state), 81);
  EXPECT_EQ(EditScaleDpi(state), 96) << "the sign-in edits never shrink";
  state.layout_dpi = 0;
  EXPECT_EQ(LayoutScaleDpi(state), 96);
}

TEST(ShellDpi, WindowRectOnSmallWorkAreas) {
  // A 16-pixel frame, as on a desktop with a window frame.
  EXPECT_EQ(ComputeShellWindowRect({0, 0, 1280, 720}, true, 96, 16, 16), (ShellRect{28, 20, 1252, 700}));
  EXPECT_EQ(ComputeShellWindowRect({0, 0, 1024, 600}, true, 96, 16, 16), (ShellRect{28, -40, 996, 640}));
  // Frameless on a large screen: the design size, centred.
  EXPECT_EQ(ComputeShellWindowRect({0, 0, 1600, 1000}, false, 96), (ShellRect{585, 140, 1015, 860}));
  EXPECT_EQ(ComputeShellWindowRect({100, 50, 1700, 1050}, true, 96), (ShellRect{290, 140, 1510, 960}));
}

}  // namespace
}  // namespace velmora::app
