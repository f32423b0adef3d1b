#include "app/thumbnails/card_chrome_strips.h"

#include <QPainter>
#include <QRegion>
#include <QTransform>

namespace velmora::app {

std::vector<CardChromeStrip> CutCardChromeStrips(const CardPaintState& state, const HostRegionPlan& plan,
                                                 const QSize& host_size, qreal ratio, const QPointF& offset) {
  const ShellRect& card = state.card_rect;
  if (card.IsEmpty() || ratio <= 0) return {};
  // Host coordinates to pixels counted from the one the card's corner is in.
  QTransform to_pixels;
  to_pixels.translate(offset.x(), offset.y());
  to_pixels.scale(ratio, ratio);
  to_pixels.translate(-card.left, -card.top);
  const QRegion shape = BuildHostRegion(plan, to_pixels) & RoundedRegion(card, 0, to_pixels);
  if (shape.isEmpty()) return {};

  // The chrome drawn once at those pixels, so that every edge the shape cuts
  // lies where the screen shows it.
  const QRect bounds = shape.boundingRect();
  QImage chrome(bounds.size(), QImage::Format_ARGB32_Premultiplied);
  chrome.fill(Qt::transparent);
  {
    QPainter painter(&chrome);
    painter.translate(-bounds.topLeft());
    painter.setTransform(to_pixels, true);
    const QRect client(QPoint(0, 0), host_size);
    PaintCardBackground(painter, client, state);
    PaintThumbnailCard(painter, client, state);
  }

  // Rows of the shape merged into strips: the picture between them is left
  // alone, and each strip is one unclipped blend of a small image.
  std::vector<QRect> rows;
  for (const QRect& rect : shape) {
    if (!rows.empty() && rect.top() <= rows.back().bottom() + 1) {
      rows.back() = rows.back().united(rect);
    } else {
      rows.push_back(rect);
    }
  }
  std::vector<CardChromeStrip> strips;
  strips.reserve(rows.size());
  for (const QRect& row : rows) {
    QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter cut(&image);
    cut.setClipRegion(shape.translated(-row.topLeft()));
    cut.drawImage(bounds.topLeft() - row.topLeft(), chrome);
    cut.end();
    image.setDevicePixelRatio(ratio);
    strips.push_back(CardChromeStrip{row.topLeft(), std::move(image)});
  }
  return strips;
}

}  // namespace velmora::app
