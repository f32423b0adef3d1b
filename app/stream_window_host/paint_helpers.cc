#include "app/stream_window_host/paint_helpers.h"

#include <QLinearGradient>
#include <QPainter>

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

}  // namespace velmora::app::stream_window_host
