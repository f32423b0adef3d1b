#pragma once
// What a presenter knows of the drawable it draws into, shared between the
// drawable's owner on the user-interface thread and the thread that renders.
// The owner reports size and exposure through atomics; the renderer never
// calls into the window. A pass that has a GL context current on the window
// holds the surface, and the owner takes the surface before the native window
// goes, so it waits for that pass to end and never longer.

#include <QSurfaceFormat>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "app/presenters/presenter_records.h"
#include "app/presenters/software_canvas.h"
#include "platform/thread_event.h"

class QWindow;

namespace velmora::presenters {

class VideoSurface {
 public:
  // A surface without a window is drawn by its presenter's owner with a
  // painter; it is always available and its size is what the painter reports.
  explicit VideoSurface(PresenterKind kind);
  VideoSurface(const VideoSurface&) = delete;
  VideoSurface& operator=(const VideoSurface&) = delete;

  PresenterKind kind() const { return kind_; }
  bool has_window() const { return has_window_.load(); }

  // The owner's side, on the user-interface thread.
  void AttachWindow(QWindow* window, const QSurfaceFormat& format);
  void SetNativeSurface(bool exists);  // blocks while a pass uses the surface
  void DetachWindow();                 // the window object is going
  void SetGeometry(int32_t width, int32_t height, double device_pixel_ratio);
  void SetExposed(bool exposed);
  void ClearRepaintPending() { repaint_pending_.store(false); }

  struct State {
    int32_t width = 0;  // device pixels
    int32_t height = 0;
    double device_pixel_ratio = 1.0;
    bool exposed = false;
    bool available = false;  // there is something to draw into
  };
  State Snapshot() const;

  // Set when the drawable changed in a way that calls for drawing again.
  platform::ThreadEvent& change_event() { return change_event_; }
  bool TakeRedrawRequest() { return redraw_requested_.exchange(false); }

  // Software windows: asks the user-interface thread to paint the canvas.
  void RequestRepaint();
  SoftwareCanvas& canvas() { return canvas_; }

  // Held by a GL pass for as long as its context may be current on the
  // window; `window()` is null when there is no native window to draw into.
  class Use {
   public:
    explicit Use(VideoSurface& surface) : lock_(surface.window_mutex_), surface_(surface) {}
    QWindow* window() const;
    const QSurfaceFormat& format() const { return surface_.format_; }

   private:
    std::unique_lock<std::mutex> lock_;
    VideoSurface& surface_;
  };

 private:
  void NoteChange();

  const PresenterKind kind_;
  std::mutex window_mutex_;  // guards window_, native_surface_ and format_
  QWindow* window_ = nullptr;
  bool native_surface_ = false;
  QSurfaceFormat format_;
  std::atomic<bool> has_window_{false};
  std::atomic<bool> available_;
  std::atomic<uint64_t> packed_size_{0};
  std::atomic<double> device_pixel_ratio_{1.0};
  std::atomic<bool> exposed_;
  std::atomic<bool> redraw_requested_{false};
  std::atomic<bool> repaint_pending_{false};
  platform::ThreadEvent change_event_{platform::ThreadEvent::Mode::kAutoReset};
  SoftwareCanvas canvas_;
};

}  // namespace velmora::presenters
