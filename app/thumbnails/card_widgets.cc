#include "app/thumbnails/card_widgets.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include "app/presenters/video_surface_window.h"
#include "app/thumbnails/thumbnail_preview.h"

namespace velmora::app {
namespace {

// Re-sends mouse and wheel events of the OpenGL window to its container
// widget, where the toolkit's propagation takes them up to the main window.
class WindowInputRelay final : public QObject {
 public:
  WindowInputRelay(QWidget* container, QObject* parent, std::function<void()> exposed)
      : QObject(parent), container_(container), exposed_(std::move(exposed)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && exposed_) {
      // The window takes the expose after this filter; the render it asks
      // for is queued and comes later.
      exposed_();
      return QObject::eventFilter(watched, event);
    }
    if (container_ == nullptr) return QObject::eventFilter(watched, event);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QMouseEvent copy(mouse->type(), mouse->position(), mouse->scenePosition(), mouse->globalPosition(),
                         mouse->button(), mouse->buttons(), mouse->modifiers());
        QCoreApplication::sendEvent(container_, &copy);
        return true;
      }
      case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        QWheelEvent copy(wheel->position(), wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                         wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted());
        QCoreApplication::sendEvent(container_, &copy);
        return true;
      }
      default:
        return QObject::eventFilter(watched, event);
    }
  }

 private:
  QPointer<QWidget> container_;
  std::function<void()> exposed_;
};

}  // namespace

CardHostWidget::CardHostWidget(std::weak_ptr<ShellThumbnailPreview> preview, QWidget* parent, bool native)
    : QWidget(parent), preview_(std::move(preview)) {
  setAttribute(Qt::WA_NoSystemBackground);
  // Above a native preview window, only a native widget of its own stays on
  // top; its shape mask then cuts the video's hole. Over a painted preview
  // the host is not opaque, so the preview's paint keeps a plain rectangle
  // for its clip instead of one with the host's shape cut out of it.
  if (native) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NativeWindow);
  }
  hide();
}

void CardHostWidget::paintEvent(QPaintEvent* event) {
  auto preview = preview_.lock();
  if (!preview) return;
  // A new picture repaints the host where it lies over the card; the
  // preview drew the same chrome there already.
  if (preview->HostPaintCoveredByPreview(event->region())) return;
  QPainter painter(this);
  preview->PaintHost(painter, rect());
}

bool CardHostWidget::KeepsClick(QMouseEvent* event, bool release) {
  auto preview = preview_.lock();
  if (!preview || event->button() != Qt::LeftButton) return false;
  const QPoint point = event->position().toPoint();
  const CardHit hit = preview->HitTestHost(point.x(), point.y());
  if (hit == kCardHitNone) return false;
  if (release) preview->PostCardAction(hit);
  return true;
}

void CardHostWidget::mousePressEvent(QMouseEvent* event) {
  if (KeepsClick(event, false)) {
    event->accept();
  } else {
    event->ignore();
  }
}

void CardHostWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (KeepsClick(event, true)) {
    event->accept();
  } else {
    event->ignore();
  }
}

void CardHostWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (KeepsClick(event, false)) {
    event->accept();
  } else {
    event->ignore();
  }
}

CardPreviewWidget::CardPreviewWidget(std::weak_ptr<ShellThumbnailPreview> preview, QWidget* parent)
    : QWidget(parent), preview_(std::move(preview)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  // Every click on the picture belongs to the shell.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void CardPreviewWidget::paintEvent(QPaintEvent*) {
  auto preview = preview_.lock();
  if (!preview) return;
  QPainter painter(this);
  preview->PaintPreview(painter, rect());
}

void CardPreviewWidget::resizeEvent(QResizeEvent*) {
  if (auto preview = preview_.lock()) preview->OnPreviewResized();
}

CardCoverWidget::CardCoverWidget(std::weak_ptr<ShellThumbnailPreview> preview, QWidget* parent)
    : QWidget(parent), preview_(std::move(preview)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  // Only a native window stays above the picture's native window.
  setAttribute(Qt::WA_NativeWindow);
  hide();
}

void CardCoverWidget::paintEvent(QPaintEvent*) {
  auto preview = preview_.lock();
  if (!preview) return;
  QPainter painter(this);
  preview->PaintCover(painter, rect());
}

QWidget* MakeOpenGlPreview(QWidget* parent, presenters::VideoSurfaceWindow** window, std::function<void()> exposed) {
  auto* surface = new presenters::VideoSurfaceWindow(presenters::PresenterKind::kOpenGl);
  QWidget* container = QWidget::createWindowContainer(surface, parent);
  container->setAttribute(Qt::WA_NativeWindow);
  surface->installEventFilter(new WindowInputRelay(container, surface, std::move(exposed)));
  container->hide();
  *window = surface;
  return container;
}

}  // namespace velmora::app
