#pragma once
// The small painting steps the bars and the overlay share: a solid fill, a
// rounded rectangle with a one-pixel border, a vertical gradient, and the
// shape of a rectangle with some corners rounded.

#include <QColor>
#include <QRect>
#include <QRegion>

class QPainter;

namespace velmora::app::stream_window_host {

void FillSolidRect(QPainter& painter, const QRect& rect, const QColor& colour);
// Nothing for an empty rectangle; `corner` is the corners' ellipse diameter.
void FillRoundRect(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border, int corner);
void FillVerticalGradient(QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom);

enum RoundedCorner { kTopLeftCorner = 1, kTopRightCorner = 2, kBottomLeftCorner = 4, kBottomRightCorner = 8 };
// The rectangle with the corners of `corners` (RoundedCorner bits) cut to a
// quarter of an ellipse of diameter `corner`; nothing for an empty rectangle.
QRegion RoundedCornersRegion(const QRect& rect, int corner, int corners);

}  // namespace velmora::app::stream_window_host
