#include "app/presenters/software_canvas.h"

#include <QPainter>
#include <QTransform>
#include <utility>

namespace velmora::presenters {

namespace {

QRect ToQRect(const PixelRect& rect) { return QRect(rect.left, rect.top, rect.width(), rect.height()); }

// Maps image pixels onto the drawing rectangle with an exact quarter turn and
// a whole-pixel translation, which keeps Qt on its unscaled rotation path.
QTransform QuarterTurnTransform(int quarter_turns, const PixelRect& drawing) {
  const qreal x = drawing.left;
  const qreal y = drawing.top;
  const qreal w = drawing.width();
  const qreal h = drawing.height();
  switch (quarter_turns) {
    case 1:
      return QTransform(0, 1, -1, 0, x + w, y);
    case 2:
      return QTransform(-1, 0, 0, -1, x + w, y + h);
    case 3:
      return QTransform(0, -1, 1, 0, x, y + h);
    default:
      return QTransform(1, 0, 0, 1, x, y);
  }
}

void FillOutside(QPainter& painter, const PixelRect& client, const PixelRect& drawing,
                 const QColor& colour) {
  const PixelRect inner{std::max(drawing.left, client.left), std::max(drawing.top, client.top),
                        std::min(drawing.right, client.right), std::min(drawing.bottom, client.bottom)};
  if (inner.left >= inner.right || inner.top >= inner.bottom) {
    painter.fillRect(ToQRect(client), colour);
    return;
  }
  const PixelRect bands[] = {
      {client.left, client.top, client.right, inner.top},
      {client.left, inner.bottom, client.right, client.bottom},
      {client.left, inner.top, inner.left, inner.bottom},
      {inner.right, inner.top, client.right, inner.bottom},
  };
  for (const PixelRect& band : bands) {
    if (band.width() > 0 && band.height() > 0) painter.fillRect(ToQRect(band), colour);
  }
}

}  // namespace

void SoftwareCanvas::Publish(QImage& image, const CanvasPlacement& placement) {
  std::lock_guard lock(mutex_);
  std::swap(image_, image);
  placement_ = placement;
  has_picture_ = true;
}

void SoftwareCanvas::SetClearColor(const ClearColor& colour) {
  std::lock_guard lock(mutex_);
  clear_colour_ = colour;
}

void SoftwareCanvas::Clear() {
  std::lock_guard lock(mutex_);
  image_ = QImage();
  has_picture_ = false;
}

bool SoftwareCanvas::HasPicture() const {
  std::lock_guard lock(mutex_);
  return has_picture_;
}

void SoftwareCanvas::Paint(QPainter& painter, const PixelRect& client, double device_pixel_ratio,
                           QPointF origin) const {
  std::lock_guard lock(mutex_);
  const QColor colour = QColor::fromRgbF(clear_colour_.red, clear_colour_.green,
                                         clear_colour_.blue);
  painter.save();
  // Work in device pixels, where the picture was placed and converted.
  const QTransform to_device =
      QTransform::fromScale(1.0 / device_pixel_ratio, 1.0 / device_pixel_ratio) *
      QTransform::fromTranslate(origin.x(), origin.y()) * painter.transform();
  painter.setTransform(to_device);
  if (!has_picture_ || image_.isNull()) {
    painter.fillRect(ToQRect(client), colour);
    painter.restore();
    return;
  }
  PixelRect drawing = placement_.drawing;
  const bool same_client = placement_.client == client;
  if (!same_client) {
    const PixelRect content = ContentRect(client, placement_.insets, placement_.rule);
    drawing = DrawingRect(content, placement_.geometry, placement_.stretch);
  }
  FillOutside(painter, client, drawing, colour);
  painter.setClipRect(ToQRect(client));
  const bool sideways = placement_.geometry.quarter_turns % 2 == 1;
  const int turned_width = sideways ? image_.height() : image_.width();
  const int turned_height = sideways ? image_.width() : image_.height();
  if (same_client && turned_width == drawing.width() && turned_height == drawing.height()) {
    painter.setTransform(QuarterTurnTransform(placement_.geometry.quarter_turns, drawing) *
                         to_device);
    painter.drawImage(QPointF(0, 0), image_);
  } else {
    // Until the next conversion at the new size: scale the last picture.
    const PixelRect unit_target{0, 0, turned_width, turned_height};
    const QTransform scale = QTransform::fromScale(
        static_cast<qreal>(drawing.width()) / turned_width,
        static_cast<qreal>(drawing.height()) / turned_height);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(QuarterTurnTransform(placement_.geometry.quarter_turns, unit_target) *
                         scale * QTransform::fromTranslate(drawing.left, drawing.top) * to_device);
    painter.drawImage(QPointF(0, 0), image_);
  }
  painter.restore();
}

}  // namespace velmora::presenters
