#pragma once
// Batches the render passes of the cards under one viewport: a card that has
// a new frame joins the next tick (about one display refresh away), and every
// card of a tick is drawn in the same pass of the window, so that twenty
// streams cost a few window repaints a refresh instead of one per frame.
//
// Cards join from the thread their frames arrive on, through a queue that
// wakes the user-interface thread once a tick, not once a frame.

#include <memory>
#include <mutex>
#include <vector>

#include <QObject>
#include <QTimer>

class QWidget;

namespace velmora::app {

class CardRenderPacer;
class ShellThumbnailPreview;

// The cards due at the next tick; shared with the cards, so that a frame
// thread can add one after the pacer has gone.
class CardRenderQueue : public std::enable_shared_from_this<CardRenderQueue> {
 public:
  // Any thread. False when the pacer has gone: the caller renders itself.
  bool Add(std::weak_ptr<ShellThumbnailPreview> preview);

 private:
  friend class CardRenderPacer;
  std::vector<std::weak_ptr<ShellThumbnailPreview>> Take();
  void Close();

  std::mutex mutex_;
  std::vector<std::weak_ptr<ShellThumbnailPreview>> due_;
  bool wake_posted_ = false;
  bool closed_ = false;
  CardRenderPacer* pacer_ = nullptr;  // read on the user-interface thread only
};

class CardRenderPacer final : public QObject {
 public:
  // The pacer of the cards under `viewport`, made on first use as its child.
  // User-interface thread.
  static CardRenderPacer* For(QWidget* viewport);
  ~CardRenderPacer() override;

  // User-interface thread: the card is drawn at the next tick.
  void Enqueue(std::weak_ptr<ShellThumbnailPreview> preview);
  const std::shared_ptr<CardRenderQueue>& queue() const { return queue_; }

 private:
  friend class CardRenderQueue;
  explicit CardRenderPacer(QObject* parent);
  void Arm();
  void Tick();

  QTimer timer_;
  std::shared_ptr<CardRenderQueue> queue_ = std::make_shared<CardRenderQueue>();
};

}  // namespace velmora::app
