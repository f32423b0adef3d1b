#pragma once
// The chrome a software card draws over its own picture: where the host's
// shape lies over the card, cut at the screen's pixels (not at logical ones
// scaled up) into horizontal strips, each drawn as one image.

#include <vector>

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QSize>

#include "app/thumbnails/card_host_region.h"
#include "app/thumbnails/card_painter.h"

namespace velmora::app {

struct CardChromeStrip {
  QPoint at;     // pixels from the one the card's top left falls in
  QImage image;  // its device-pixel ratio is the screen's
};

// `plan` and `state` describe the host, of `host_size`; the card's top left
// falls `offset` (each part in [0, 1)) into its pixel at `ratio`. Nothing for
// an empty card.
std::vector<CardChromeStrip> CutCardChromeStrips(const CardPaintState& state, const HostRegionPlan& plan,
                                                 const QSize& host_size, qreal ratio, const QPointF& offset);

}  // namespace velmora::app
