#pragma once
// The two widgets of a card under the thumbnail viewport. Mouse input that a
// card does not keep is left unaccepted, so that the toolkit hands it on to
// the viewport and from there to the shell's main window, in that window's
// coordinates; only a press, release or double click on the card's menu
// button or actionable badge stays with the card, whose release posts the
// card action.

#include <functional>
#include <memory>

#include <QWidget>

namespace velmora::presenters {
class VideoSurfaceWindow;
}

namespace velmora::app {

class ShellThumbnailPreview;

// Paints the chrome; shaped with the host region.
class CardHostWidget final : public QWidget {
 public:
  CardHostWidget(std::weak_ptr<ShellThumbnailPreview> preview, QWidget* parent, bool native);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool KeepsClick(QMouseEvent* event, bool release);

  std::weak_ptr<ShellThumbnailPreview> preview_;
};

// The software presenter's drawable: the render pass is its paint.
class CardPreviewWidget final : public QWidget {
 public:
  CardPreviewWidget(std::weak_ptr<ShellThumbnailPreview> preview, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::weak_ptr<ShellThumbnailPreview> preview_;
};

// The OpenGL kind's cover: a native window over the picture's window that
// paints the placeholder until that window has shown a picture, since an
// OpenGL window shows whatever its drawable holds before its first present.
// Mouse input is left unaccepted, like the host's.
class CardCoverWidget final : public QWidget {
 public:
  CardCoverWidget(std::weak_ptr<ShellThumbnailPreview> preview, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::weak_ptr<ShellThumbnailPreview> preview_;
};

// The OpenGL presenter's drawable: its window in a native container under
// `parent`; mouse input over the window is handed to the container, which
// passes it on like any other card widget. `exposed` is called each time the
// window is uncovered, as it keeps no copy of what it showed.
QWidget* MakeOpenGlPreview(QWidget* parent, presenters::VideoSurfaceWindow** window, std::function<void()> exposed);

}  // namespace velmora::app
