#include "app/thumbnails/thumbnail_viewport.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/thumbnails/card_geometry.h"
#include "app/thumbnails/card_painter.h"
#include "app/thumbnails/thumbnail_slot.h"

namespace velmora::app {

ThumbnailViewport::ThumbnailViewport(QWidget* shell_window) : QWidget(shell_window) {
  setObjectName(QStringLiteral("thumbnail_viewport"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
}

void ThumbnailViewport::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), ColorFromRef(kCardPageColor));
}

ThumbnailViewportInvalidation::ThumbnailViewportInvalidation(QWidget* viewport)
    : viewport_(viewport),
      client_(viewport != nullptr ? ShellRect{0, 0, viewport->width(), viewport->height()} : ShellRect{}) {}

void ThumbnailViewportInvalidation::AddArea(const ShellRect& rect) {
  const ShellRect clipped = IntersectRects(rect, client_);
  if (clipped.IsEmpty()) return;
  region_ += QRect(clipped.left, clipped.top, clipped.Width(), clipped.Height());
}

void ThumbnailViewportInvalidation::AddUncoveredParts(const ShellRect& old, const ShellRect& now) {
  if (old.IsEmpty()) return;
  const ShellRect both = IntersectRects(old, now);
  if (both.IsEmpty()) {
    AddArea(old);
    return;
  }
  AddArea({old.left, old.top, old.right, both.top});
  AddArea({old.left, both.bottom, old.right, old.bottom});
  AddArea({old.left, both.top, both.left, both.bottom});
  AddArea({both.right, both.top, old.right, both.bottom});
}

bool ThumbnailViewportInvalidation::AddRectChange(const ShellRect& old, const ShellRect& now, bool shown) {
  if (!shown) {
    AddArea(old);
    return !old.IsEmpty();
  }
  if (old.IsEmpty() || old == now) return !(old == now);
  AddUncoveredParts(old, now);
  return true;
}

void ThumbnailViewportInvalidation::AddRemovedCards(
    const std::unordered_map<std::int64_t, std::unique_ptr<ShellThumbnailSlot>>& device_slots,
    const std::unordered_set<std::int64_t>& keep) {
  for (const auto& [id, slot] : device_slots) {
    if (keep.count(id) == 0 && slot && slot->card) AddArea(slot->card->HostRect());
  }
}

void ThumbnailViewportInvalidation::AddCard(const std::shared_ptr<ThumbnailCard>& card) {
  if (!card || !seen_.insert(card.get()).second) return;
  cards_.push_back(card);
}

void ThumbnailViewportInvalidation::Flush() {
  if (flushed_) return;
  flushed_ = true;
  if (viewport_ != nullptr && !region_.isEmpty()) viewport_->update(region_);
  // The toolkit merges the updates of one pass into one paint of the window.
  for (const auto& card : cards_) card->FlushPendingRedraw(true, false);
}

}  // namespace velmora::app
