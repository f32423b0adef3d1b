#pragma once
// The software presenter's finished picture, handed from the thread that
// converts frames to the thread that paints: a converted image at the size it
// is drawn (before its rotation) and where it goes. Painting locks the canvas
// instead of copying the image, so the converter can reuse the previous image
// without Qt detaching (copying) it.

#include <QImage>
#include <mutex>

#include "app/presenters/presenter_records.h"
#include "app/presenters/video_geometry.h"

class QPainter;

namespace velmora::presenters {

// Where a converted image goes and how it was placed, so that a paint at
// another client size can place it again.
struct CanvasPlacement {
  PixelRect client;
  PixelRect drawing;
  RotatedFrameGeometry geometry;
  ContentInsets insets;
  ContentRectRule rule = ContentRectRule::kAtLeastOnePixel;
  bool stretch = false;
};

class SoftwareCanvas {
 public:
  // Swaps the image in; `image` comes back holding the previous one for reuse.
  void Publish(QImage& image, const CanvasPlacement& placement);
  void SetClearColor(const ClearColor& colour);
  void Clear();
  bool HasPicture() const;

  // Paints the client area (device pixels, offset by `origin` in the
  // painter's coordinates): the picture turned by its exact quarter turns, and
  // the clear colour only where the picture is not. A client of another size
  // than the picture was made for gets the picture scaled into its new place.
  void Paint(QPainter& painter, const PixelRect& client, double device_pixel_ratio,
             QPointF origin) const;

 private:
  mutable std::mutex mutex_;
  QImage image_;
  CanvasPlacement placement_;
  ClearColor clear_colour_;
  bool has_picture_ = false;
};

}  // namespace velmora::presenters
