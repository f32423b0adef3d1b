#pragma once
// The window a presenter draws into: a frameless QWindow whose surface suits
// the presenter kind (an OpenGL surface, or a raster surface painted through
// its own backing store). The host creates it on the user-interface thread,
// places it (top level, as a child window, or through
// QWidget::createWindowContainer) and reads its input with an event filter or
// a subclass; a subclass that overrides event() must call this class's.
//
// The window and its presenter may be destroyed in either order. Before the
// native window goes, the window waits for a render pass that is drawing into
// it to end.

#include <QWindow>
#include <functional>
#include <memory>

#include "app/presenters/presenter_records.h"

class QBackingStore;

namespace velmora::presenters {

class VideoSurface;

class VideoSurfaceWindow : public QWindow {
 public:
  explicit VideoSurfaceWindow(PresenterKind kind, QWindow* parent = nullptr);
  ~VideoSurfaceWindow() override;

  PresenterKind kind() const { return kind_; }
  const std::shared_ptr<VideoSurface>& surface() const { return surface_; }

  // Software kind: called on the UI thread each time the picture has been
  // painted and flushed to the screen (for counting shown frames).
  void SetPaintedCallback(std::function<void()> callback) { painted_ = std::move(callback); }

 protected:
  bool event(QEvent* event) override;

 private:
  void NoteGeometry();
  void PaintCanvas();

  const PresenterKind kind_;
  std::shared_ptr<VideoSurface> surface_;
  std::unique_ptr<QBackingStore> backing_store_;  // software kind only
  std::function<void()> painted_;
};

}  // namespace velmora::presenters
