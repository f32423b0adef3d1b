#pragma once
// The drawing helpers every self-painted surface of the shell uses, over a
// QPainter: colours are given as 0x00BBGGRR values, rectangles are the
// layout's (right and bottom exclusive), text formats are the classic
// draw-text flags. Each helper sets the pen, brush and font it needs and
// leaves nothing set that a caller must undo, except the text colour.

#include <cstdint>
#include <string>

#include <QColor>
#include <QFont>

#include "app/shell_state/shell_rect.h"

class QPainter;

namespace velmora::app {

using ColorRef = std::uint32_t;  // 0x00BBGGRR

QColor ToQColor(ColorRef color);

// Text format flags, with their classic values.
enum TextFormat : std::uint32_t {
  kDtCenter = 0x1,
  kDtRight = 0x2,
  kDtVCenter = 0x4,
  kDtWordBreak = 0x10,
  kDtSingleLine = 0x20,
  kDtNoPrefix = 0x800,
  kDtEndEllipsis = 0x8000,

  kFormatLine = 0x824,
  kFormatLineCentred = 0x825,
  kFormatLineRight = 0x826,
  kFormatEllipsisLine = 0x8824,
  kFormatEllipsisLineCentred = 0x8825,
  kFormatWrap = 0x810,
  kFormatWrapVCentred = 0x814,
  kFormatEllipsisWrap = 0x8810,
};

// Per channel a + (b - a) × t, t clamped to 0..1, truncated.
ColorRef BlendColor(ColorRef a, ColorRef b, double t);

void FillSolidRect(QPainter& painter, const ShellRect& rect, ColorRef color);
// A rounded rectangle with a 1-pixel border over left..right-1 and
// top..bottom-1; `diameter` is the corners' ellipse. Nothing when empty.
void FillRoundRect(QPainter& painter, const ShellRect& rect, ColorRef fill, ColorRef border, std::int32_t diameter);
// Layers of the shape moved 1..layers pixels right and down, palest outside.
void DrawSoftShadow(QPainter& painter, const ShellRect& rect, std::int32_t diameter, std::int32_t layers);
void FillVerticalGradient(QPainter& painter, const ShellRect& rect, ColorRef top, ColorRef bottom);
// Draws within the rectangle (clipped) in the colour and font given.
void DrawTextInRect(QPainter& painter, const ShellRect& rect, const std::wstring& text, ColorRef color,
                    std::uint32_t format, const QFont& font);

// DIP shapes: sizes scaled at `dpi`.
void FillRoundRectDip(QPainter& painter, const ShellRect& rect, std::int32_t dpi, ColorRef fill, ColorRef border,
                      std::int32_t diameter_dip);
void DrawShellCard(QPainter& painter, const ShellRect& rect, std::int32_t dpi, ColorRef fill,
                   std::int32_t diameter_dip, std::int32_t shadow_dip);
void DrawNoticeCard(QPainter& painter, const ShellRect& rect, std::int32_t dpi, ColorRef fill);
void DrawAccountPanel(QPainter& painter, const ShellRect& rect, std::int32_t dpi, std::int32_t diameter_dip,
                      std::int32_t shadow_dip);
void FillAccountTile(QPainter& painter, const ShellRect& rect, std::int32_t dpi, ColorRef fill, ColorRef border);

}  // namespace velmora::app
