#include "app/shell/paint/shell_paint.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>

namespace velmora::app {
namespace {

constexpr ColorRef kShadowFrom = 0xECE8F8;
constexpr ColorRef kShadowTo = 0xADA2CF;
constexpr ColorRef kCardBorder = 0xF4F0EE;

QRect ToQRect(const ShellRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }

void DrawRoundShape(QPainter& painter, const ShellRect& r, ColorRef fill, ColorRef border, std::int32_t diameter) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen pen(ToQColor(border));
  pen.setWidth(0);  // one device pixel, whatever the transform
  painter.setPen(pen);
  painter.setBrush(ToQColor(fill));
  const int w = r.Width() - 1;
  const int h = r.Height() - 1;
  const double radius_x = std::min(diameter / 2.0, w / 2.0);
  const double radius_y = std::min(diameter / 2.0, h / 2.0);
  if (radius_x <= 0 || radius_y <= 0) {
    painter.drawRect(QRect(r.left, r.top, w, h));
  } else {
    painter.drawRoundedRect(QRectF(r.left, r.top, w, h), radius_x, radius_y);
  }
  painter.restore();
}

}  // namespace

QColor ToQColor(ColorRef color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

ColorRef BlendColor(ColorRef a, ColorRef b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  ColorRef result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double ac = (a >> shift) & 0xFF;
    const double bc = (b >> shift) & 0xFF;
    const auto value = static_cast<ColorRef>(static_cast<int>(ac + (bc - ac) * t)) & 0xFF;
    result |= value << shift;
  }
  return result;
}

void FillSolidRect(QPainter& painter, const ShellRect& rect, ColorRef color) {
  if (rect.IsEmpty()) return;
  painter.fillRect(ToQRect(rect), ToQColor(color));
}

void FillRoundRect(QPainter& painter, const ShellRect& rect, ColorRef fill, ColorRef border, std::int32_t diameter) {
  if (rect.IsEmpty()) return;
  DrawRoundShape(painter, rect, fill, border, diameter);
}

void DrawSoftShadow(QPainter& painter, const ShellRect& rect, std::int32_t diameter, std::int32_t layers) {
  if (layers <= 0 || rect.IsEmpty()) return;
  for (std::int32_t n = layers; n >= 1; --n) {
    const double t = (1.0 - static_cast<double>(n) / (layers + 1)) * 0.75;
    const ColorRef color = BlendColor(kShadowFrom, kShadowTo, t);
    DrawRoundShape(painter, {rect.left + n, rect.top + n, rect.right + n, rect.bottom + n}, color, color, diameter);
  }
}

void FillVerticalGradient(QPainter& painter, const ShellRect& rect, ColorRef top, ColorRef bottom) {
  if (rect.IsEmpty()) return;
  if (top == bottom) {
    painter.fillRect(ToQRect(rect), ToQColor(top));
    return;
  }
  QLinearGradient gradient(0, rect.top, 0, rect.bottom);
  gradient.setColorAt(0, ToQColor(top));
  gradient.setColorAt(1, ToQColor(bottom));
  painter.fillRect(ToQRect(rect), gradient);
}

void DrawTextInRect(QPainter& painter, const ShellRect& rect, const std::wstring& text, ColorRef color,
                    std::uint32_t format, const QFont& font) {
  if (text.empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
  painter.save();
  painter.setFont(font);
  painter.setPen(ToQColor(color));
  int flags = 0;
  if (format & kDtCenter) {
    flags |= Qt::AlignHCenter;
  } else if (format & kDtRight) {
    flags |= Qt::AlignRight;
  } else {
    flags |= Qt::AlignLeft;
  }
  const bool single_line = (format & kDtSingleLine) != 0;
  // Vertical centring works on single lines only, as the classic flags do.
  flags |= (single_line && (format & kDtVCenter)) ? Qt::AlignVCenter : Qt::AlignTop;
  QString line = ToQString(text);
  const QRect box = ToQRect(rect);
  if (single_line) {
    flags |= Qt::TextSingleLine;
    if (format & kDtEndEllipsis) line = QFontMetrics(font).elidedText(line, Qt::ElideRight, box.width());
  } else if (format & kDtWordBreak) {
    flags |= Qt::TextWordWrap;
  }
  painter.setClipRect(box, Qt::IntersectClip);
  painter.drawText(box, flags, line);
  painter.restore();
}

void FillRoundRectDip(QPainter& painter, const ShellRect& rect, std::int32_t dpi, ColorRef fill, ColorRef border,
                      std::int32_t diameter_dip) {
  FillRoundRect(painter, rect, fill, border, ScaleForDpi(diameter_dip, dpi));
}

void DrawShellCard(QPainter& painter, const ShellRect& rect, std::int32_t dpi, ColorRef fill,
                   std::int32_t diameter_dip, std::int32_t shadow_dip) {
  if (rect.IsEmpty()) return;
  const std::int32_t diameter = ScaleForDpi(diameter_dip, dpi);
  if (shadow_dip != 0) DrawSoftShadow(painter, rect, diameter, ScaleForDpi(shadow_dip, dpi));
  FillRoundRect(painter, rect, fill, kCardBorder, diameter);
}

void DrawNoticeCard(QPainter& painter, const ShellRect& rect, std::int32_t dpi, ColorRef fill) {
  DrawSoftShadow(painter, rect, ScaleForDpi(16, dpi), ScaleForDpi(3, dpi));
  FillRoundRect(painter, rect, fill, kCardBorder, ScaleForDpi(16, dpi));
}

void DrawAccountPanel(QPainter& painter, const ShellRect& rect, std::int32_t dpi, std::int32_t diameter_dip,
                      std::int32_t shadow_dip) {
  const std::int32_t diameter = ScaleForDpi(diameter_dip, dpi);
  DrawSoftShadow(painter, rect, diameter, ScaleForDpi(shadow_dip, dpi));
  FillRoundRect(painter, rect, 0xFFFFFF, kCardBorder, diameter);
}

void FillAccountTile(QPainter& painter, const ShellRect& rect, std::int32_t dpi, ColorRef fill, ColorRef border) {
  FillRoundRect(painter, rect, fill, border, ScaleForDpi(12, dpi));
}

}  // namespace velmora::app
