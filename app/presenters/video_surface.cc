#include "app/presenters/video_surface.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include "app/presenters/video_surface_events.h"

namespace velmora::presenters {

namespace {

uint64_t PackSize(int32_t width, int32_t height) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) |
         static_cast<uint32_t>(height);
}

}  // namespace

VideoSurface::VideoSurface(PresenterKind kind) : kind_(kind), available_(true), exposed_(true) {}

void VideoSurface::AttachWindow(QWindow* window, const QSurfaceFormat& format) {
  std::lock_guard lock(window_mutex_);
  window_ = window;
  format_ = format;
  native_surface_ = false;
  has_window_.store(true);
  available_.store(false);
  exposed_.store(false);
}

void VideoSurface::SetNativeSurface(bool exists) {
  {
    std::lock_guard lock(window_mutex_);
    native_surface_ = exists && window_ != nullptr;
    available_.store(native_surface_);
    if (!exists) exposed_.store(false);
  }
  if (exists) NoteChange();
}

void VideoSurface::DetachWindow() {
  std::lock_guard lock(window_mutex_);
  window_ = nullptr;
  native_surface_ = false;
  available_.store(false);
  exposed_.store(false);
}

void VideoSurface::SetGeometry(int32_t width, int32_t height, double device_pixel_ratio) {
  const uint64_t packed = PackSize(width, height);
  const bool size_changed = packed_size_.exchange(packed) != packed;
  const bool ratio_changed = device_pixel_ratio_.exchange(device_pixel_ratio) != device_pixel_ratio;
  if (size_changed || ratio_changed) NoteChange();
}

void VideoSurface::SetExposed(bool exposed) {
  const bool was_exposed = exposed_.exchange(exposed);
  // An OpenGL window keeps no copy of what it showed: every expose (a window
  // uncovered, say) needs a pass. A software window repaints its canvas.
  if (exposed && (!was_exposed || kind_ == PresenterKind::kOpenGl)) NoteChange();
}

VideoSurface::State VideoSurface::Snapshot() const {
  const uint64_t packed = packed_size_.load();
  State state;
  state.width = static_cast<int32_t>(packed >> 32);
  state.height = static_cast<int32_t>(packed & 0xffffffffu);
  state.device_pixel_ratio = device_pixel_ratio_.load();
  state.exposed = exposed_.load();
  state.available = available_.load();
  return state;
}

void VideoSurface::RequestRepaint() {
  if (!has_window_.load() || repaint_pending_.exchange(true)) return;
  std::lock_guard lock(window_mutex_);
  // Posted, not sent: the window paints on its own thread. Qt drops events
  // still queued for a window that is deleted before they are delivered.
  if (window_ != nullptr) {
    QCoreApplication::postEvent(window_, new QEvent(VideoSurfaceRepaintEventType()));
  } else {
    repaint_pending_.store(false);
  }
}

void VideoSurface::NoteChange() {
  redraw_requested_.store(true);
  change_event_.Set();
}

QWindow* VideoSurface::Use::window() const {
  return surface_.native_surface_ ? surface_.window_ : nullptr;
}

}  // namespace velmora::presenters
