#pragma once
// The shell's five fonts: "Noto Sans CJK SC" at pixel sizes given in DIP.

#include <cstdint>

#include <QFont>

#include "app/shell_state/shell_line_heights.h"

namespace velmora::app {

inline constexpr char kShellFontFamily[] = "Noto Sans CJK SC";

struct ShellFonts {
  QFont title;    // 30 px, 600
  QFont edit;     // 15 px, 400, at the edit DPI
  QFont body;     // 16 px, 400
  QFont heading;  // 18 px, 600
  QFont small;    // 13 px, 400
  std::int32_t font_dpi = 0;  // 0: not made yet
  std::int32_t edit_font_dpi = 0;
};

// A font of the family at `pixels` DIP scaled at `dpi`; weight 600 is
// demi-bold, 700 bold.
QFont MakeShellFont(std::int32_t pixels, int weight, std::int32_t dpi);
ShellFonts MakeShellFonts(std::int32_t layout_dpi, std::int32_t edit_dpi);
// One line of each of the layout's fonts: ascent and descent, as the
// painters lay a line out.
ShellLineHeights MeasureShellLineHeights(const ShellFonts& fonts);

}  // namespace velmora::app
