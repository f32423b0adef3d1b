#include "app/thumbnails/card_host_region.h"

#include <algorithm>

#include <QPainterPath>
#include <QPolygonF>

#include "app/thumbnails/card_geometry.h"

namespace velmora::app {

QRegion RoundedRegion(const ShellRect& rect, std::int32_t radius) {
  if (rect.IsEmpty()) return {};
  const QRect box(rect.left, rect.top, rect.Width(), rect.Height());
  if (radius <= 0) return QRegion(box);
  QPainterPath path;
  path.addRoundedRect(QRectF(box), radius, radius);
  return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill) & QRegion(box);
}

ShellRect CardDiagnosticsPanelRect(const ShellRect& card, std::int32_t dpi) {
  const std::int32_t left = card.left + ScaleForDpi(7, dpi);
  const std::int32_t right = std::min(left + ScaleForDpi(176, dpi), card.right - ScaleForDpi(7, dpi));
  const std::int32_t top = card.top + ScaleForDpi(34, dpi);
  return {left, top, right, top + ScaleForDpi(42, dpi)};
}

QRegion BuildHostRegion(const HostRegionPlan& p) {
  if (p.host_width <= 0 || p.host_height <= 0) return {};
  const ShellRect client{0, 0, p.host_width, p.host_height};
  const QRegion card_shape = RoundedRegion(p.card, p.corner_radius);
  QRegion region(0, 0, p.host_width, p.host_height);
  region -= card_shape;
  // The card's corner slivers outside its rounded shape stay with the host.
  if (!p.card.IsEmpty()) {
    region += QRegion(p.card.left, p.card.top, p.card.Width(), p.card.Height()) - card_shape;
  }
  if (p.selected) {
    const ShellRect ring = IntersectRects(p.ring, client);
    const ShellRect inner = InflateRect(ring, -p.ring_width);
    region += inner.IsEmpty() ? RoundedRegion(ring, p.ring_radius)
                              : RoundedRegion(ring, p.ring_radius) -
                                    RoundedRegion(inner, std::max(1, p.ring_radius - p.ring_width));
  }
  const std::int32_t pill = ScaleForDpi(9, p.dpi);
  if (p.label_shown) region += RoundedRegion(p.label, pill);
  region += RoundedRegion(p.menu, pill);
  if (p.footer_shown) region += RoundedRegion(p.footer, 0) & card_shape;
  if (p.badge_shown) region += RoundedRegion(p.badge, pill);
  if (p.diagnostics) {
    const std::int32_t inset = ScaleForDpi(4, p.dpi);
    region += card_shape - RoundedRegion(InflateRect(p.card, -inset), std::max(1, p.corner_radius - inset));
    region += RoundedRegion(CardDiagnosticsPanelRect(p.card, p.dpi), ScaleForDpi(8, p.dpi));
  }
  return region;
}

}  // namespace velmora::app
