#pragma once
// The small painting steps the bars and the overlay share: a solid fill, a
// rounded rectangle with a one-pixel border, and a vertical gradient.

#include <QColor>
#include <QRect>

class QPainter;

namespace velmora::app::stream_window_host {

void FillSolidRect(QPainter& painter, const QRect& rect, const QColor& colour);
// Nothing for an empty rectangle; `corner` is the corners' ellipse diameter.
void FillRoundRect(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border, int corner);
void FillVerticalGradient(QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom);

}  // namespace velmora::app::stream_window_host
