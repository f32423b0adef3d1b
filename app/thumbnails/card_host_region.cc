#include "app/thumbnails/card_host_region.h"

#include <algorithm>

#include <QPainterPath>
#include <QPolygonF>

#include "app/thumbnails/card_geometry.h"

namespace velmora::app {
namespace {

QRect DeviceRect(const QRect& box, const QTransform& to_device) {
  const QRectF mapped = to_device.mapRect(QRectF(box));
  const int left = qRound(mapped.left());
  const int top = qRound(mapped.top());
  return QRect(left, top, qRound(mapped.right()) - left, qRound(mapped.bottom()) - top);
}

}  // namespace

QRegion RoundedRegion(const ShellRect& rect, std::int32_t radius, const QTransform& to_device) {
  if (rect.IsEmpty()) return {};
  const QRect box(rect.left, rect.top, rect.Width(), rect.Height());
  const QRect device_box = DeviceRect(box, to_device);
  if (radius <= 0) return QRegion(device_box);
  QPainterPath path;
  path.addRoundedRect(QRectF(box), radius, radius);
  return QRegion(to_device.map(path).toFillPolygon().toPolygon(), Qt::WindingFill) & QRegion(device_box);
}

ShellRect CardDiagnosticsPanelRect(const ShellRect& card, std::int32_t dpi) {
  const std::int32_t left = card.left + ScaleForDpi(7, dpi);
  const std::int32_t right = std::min(left + ScaleForDpi(176, dpi), card.right - ScaleForDpi(7, dpi));
  const std::int32_t top = card.top + ScaleForDpi(34, dpi);
  return {left, top, right, top + ScaleForDpi(42, dpi)};
}

QRegion BuildHostRegion(const HostRegionPlan& p, const QTransform& to_device) {
  if (p.host_width <= 0 || p.host_height <= 0) return {};
  const ShellRect client{0, 0, p.host_width, p.host_height};
  const auto rounded = [&to_device](const ShellRect& rect, std::int32_t radius) {
    return RoundedRegion(rect, radius, to_device);
  };
  const QRegion card_shape = rounded(p.card, p.corner_radius);
  QRegion region = rounded(client, 0);
  region -= card_shape;
  // The card's corner slivers outside its rounded shape stay with the host.
  if (!p.card.IsEmpty()) region += rounded(p.card, 0) - card_shape;
  if (p.selected) {
    const ShellRect ring = IntersectRects(p.ring, client);
    const ShellRect inner = InflateRect(ring, -p.ring_width);
    region += inner.IsEmpty() ? rounded(ring, p.ring_radius)
                              : rounded(ring, p.ring_radius) -
                                    rounded(inner, std::max(1, p.ring_radius - p.ring_width));
  }
  const std::int32_t pill = ScaleForDpi(9, p.dpi);
  if (p.label_shown) region += rounded(p.label, pill);
  region += rounded(p.menu, pill);
  if (p.footer_shown) region += rounded(p.footer, 0) & card_shape;
  if (p.badge_shown) region += rounded(p.badge, pill);
  if (p.diagnostics) {
    const std::int32_t inset = ScaleForDpi(4, p.dpi);
    region += card_shape - rounded(InflateRect(p.card, -inset), std::max(1, p.corner_radius - inset));
    region += rounded(CardDiagnosticsPanelRect(p.card, p.dpi), ScaleForDpi(8, p.dpi));
  }
  return region;
}

}  // namespace velmora::app
