#include "app/stream_window_host/paint_helpers.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

namespace velmora::app::stream_window_host {

void FillSolidRect(QPainter& painter, const QRect& rect, const QColor& colour) { painter.fillRect(rect, colour); }

void FillRoundRect(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border, int corner) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(fill);
  painter.setPen(QPen(border, 1));
  const QRectF shape = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.drawRoundedRect(shape, corner / 2.0, corner / 2.0);
  painter.restore();
}

void FillVerticalGradient(QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  painter.fillRect(rect, gradient);
}

QRegion RoundedCornersRegion(const QRect& rect, int corner, int corners) {
  if (rect.isEmpty()) return {};
  QRegion region(rect);
  const int diameter = std::min({corner, rect.width(), rect.height()});
  if (diameter < 2) return region;
  const int quarter = (diameter + 1) / 2;
  for (const int bit : {kTopLeftCorner, kTopRightCorner, kBottomLeftCorner, kBottomRightCorner}) {
    if ((corners & bit) == 0) continue;
    const bool left = bit == kTopLeftCorner || bit == kBottomLeftCorner;
    const bool top = bit == kTopLeftCorner || bit == kTopRightCorner;
    const QRect square(left ? rect.left() : rect.right() + 1 - diameter,
                       top ? rect.top() : rect.bottom() + 1 - diameter, diameter, diameter);
    // Only the quarter of the ellipse's square that holds the corner is cut.
    const QRect quadrant(left ? square.left() : square.right() + 1 - quarter,
                         top ? square.top() : square.bottom() + 1 - quarter, quarter, quarter);
    region -= QRegion(quadrant).subtracted(QRegion(square, QRegion::Ellipse));
  }
  return region;
}

}  // namespace velmora::app::stream_window_host
