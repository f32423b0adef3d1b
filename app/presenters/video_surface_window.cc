#include "app/presenters/video_surface_window.h"

#include <QBackingStore>
#include <QExposeEvent>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <cmath>

#include "app/presenters/gl_surface_format.h"
#include "app/presenters/video_surface.h"
#include "app/presenters/video_surface_events.h"

namespace velmora::presenters {

QEvent::Type VideoSurfaceRepaintEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

VideoSurfaceWindow::VideoSurfaceWindow(PresenterKind kind, QWindow* parent)
    : QWindow(parent), kind_(kind), surface_(std::make_shared<VideoSurface>(kind)) {
  setFlags(flags() | Qt::FramelessWindowHint);
  if (kind_ == PresenterKind::kOpenGl) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(PresenterGlSurfaceFormat());
  } else {
    setSurfaceType(QSurface::RasterSurface);
    backing_store_ = std::make_unique<QBackingStore>(this);
  }
  surface_->AttachWindow(this, format());
}

VideoSurfaceWindow::~VideoSurfaceWindow() {
  // The native window goes in QWindow's destructor; a pass must be over and
  // no later pass may start before then.
  surface_->SetNativeSurface(false);
  surface_->DetachWindow();
  backing_store_.reset();
}

bool VideoSurfaceWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::PlatformSurface: {
      const auto type = static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType();
      if (type == QPlatformSurfaceEvent::SurfaceCreated) {
        surface_->SetNativeSurface(true);
        NoteGeometry();
      } else if (type == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
        surface_->SetNativeSurface(false);
      }
      break;
    }
    case QEvent::Expose:
      NoteGeometry();
      surface_->SetExposed(isExposed());
      PaintCanvas();
      break;
    case QEvent::Resize:
      NoteGeometry();
      if (backing_store_ != nullptr) backing_store_->resize(size());
      break;
    case QEvent::UpdateRequest:
      PaintCanvas();
      break;
    default:
      if (event->type() == VideoSurfaceRepaintEventType()) {
        surface_->ClearRepaintPending();
        PaintCanvas();
        return true;
      }
      break;
  }
  return QWindow::event(event);
}

void VideoSurfaceWindow::NoteGeometry() {
  const qreal ratio = devicePixelRatio();
  surface_->SetGeometry(static_cast<int32_t>(std::lround(width() * ratio)),
                        static_cast<int32_t>(std::lround(height() * ratio)), ratio);
}

void VideoSurfaceWindow::PaintCanvas() {
  if (backing_store_ == nullptr || !isExposed()) return;
  const QRect area(QPoint(0, 0), size());
  if (backing_store_->size() != size()) backing_store_->resize(size());
  backing_store_->beginPaint(area);
  {
    QPainter painter(backing_store_->paintDevice());
    const VideoSurface::State state = surface_->Snapshot();
    surface_->canvas().Paint(painter, PixelRect{0, 0, state.width, state.height},
                             state.device_pixel_ratio, QPointF(0, 0));
  }
  backing_store_->endPaint();
  backing_store_->flush(area);
  if (painted_) painted_();
}

}  // namespace velmora::presenters
