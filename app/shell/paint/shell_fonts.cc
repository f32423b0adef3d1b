#include "app/shell/paint/shell_fonts.h"

#include <algorithm>

#include <QFontMetrics>

#include "app/shell_state/shell_rect.h"

namespace velmora::app {

QFont MakeShellFont(std::int32_t pixels, int weight, std::int32_t dpi) {
  QFont font(QString::fromLatin1(kShellFontFamily));
  font.setPixelSize(std::max(1, ScaleForDpi(pixels, dpi)));
  font.setWeight(weight >= 700 ? QFont::Bold : weight >= 600 ? QFont::DemiBold : QFont::Normal);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

ShellFonts MakeShellFonts(std::int32_t layout_dpi, std::int32_t edit_dpi) {
  ShellFonts fonts;
  fonts.title = MakeShellFont(30, 600, layout_dpi);
  fonts.edit = MakeShellFont(15, 400, edit_dpi);
  fonts.body = MakeShellFont(16, 400, layout_dpi);
  fonts.heading = MakeShellFont(18, 600, layout_dpi);
  fonts.small = MakeShellFont(13, 400, layout_dpi);
  fonts.font_dpi = layout_dpi;
  fonts.edit_font_dpi = edit_dpi;
  return fonts;
}

ShellLineHeights MeasureShellLineHeights(const ShellFonts& fonts) {
  return {QFontMetrics(fonts.small).height(), QFontMetrics(fonts.body).height(),
          QFontMetrics(fonts.heading).height()};
}

}  // namespace velmora::app
