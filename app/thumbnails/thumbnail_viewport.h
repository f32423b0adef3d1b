#pragma once
// The child window of the shell that holds every card: it covers the card
// area of the device page, sits under the shell's own controls, paints the
// page colour behind the cards and leaves all mouse input to the main
// window. And the repaint batch of one pass over the cards: the areas that
// cards left are repainted once, and each changed card is refreshed once.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QRegion>
#include <QWidget>

#include "app/shell_state/shell_rect.h"
#include "app/thumbnails/thumbnail_card_api.h"

namespace velmora::app {

struct ShellThumbnailSlot;

class ThumbnailViewport final : public QWidget {
 public:
  explicit ThumbnailViewport(QWidget* shell_window);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class ThumbnailViewportInvalidation {
 public:
  explicit ThumbnailViewportInvalidation(QWidget* viewport);

  void AddArea(const ShellRect& rect);
  // The parts of `old` that `now` does not cover.
  void AddUncoveredParts(const ShellRect& old, const ShellRect& now);
  // True when the card's area changed (and so the card is to be refreshed).
  bool AddRectChange(const ShellRect& old, const ShellRect& now, bool shown);
  void AddRemovedCards(const std::unordered_map<std::int64_t, std::unique_ptr<ShellThumbnailSlot>>& device_slots,
                       const std::unordered_set<std::int64_t>& keep);
  void AddCard(const std::shared_ptr<ThumbnailCard>& card);
  // Once per batch: the region's repaint, then each card's pending redraw.
  void Flush();

 private:
  QWidget* const viewport_;
  const ShellRect client_;
  QRegion region_;
  std::vector<std::shared_ptr<ThumbnailCard>> cards_;
  std::unordered_set<const ThumbnailCard*> seen_;
  bool flushed_ = false;
};

}  // namespace velmora::app
