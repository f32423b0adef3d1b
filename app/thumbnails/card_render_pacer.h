#pragma once
// Batches the render passes of the cards under one viewport: a card that has
// a new frame joins the next tick (about one display refresh away), and every
// card of a tick is drawn in the same pass of the window, so that twenty
// streams cost a few window repaints a refresh instead of one per frame.

#include <memory>
#include <vector>

#include <QObject>
#include <QTimer>

class QWidget;

namespace velmora::app {

class ShellThumbnailPreview;

class CardRenderPacer final : public QObject {
 public:
  // The pacer of the cards under `viewport`, made on first use as its child.
  // User-interface thread.
  static CardRenderPacer* For(QWidget* viewport);

  // User-interface thread: the card is drawn at the next tick.
  void Enqueue(std::weak_ptr<ShellThumbnailPreview> preview);

 private:
  explicit CardRenderPacer(QObject* parent);
  void Tick();

  QTimer timer_;
  std::vector<std::weak_ptr<ShellThumbnailPreview>> due_;
};

}  // namespace velmora::app
