#pragma once
// A presenter draws decoded video frames into one drawable: a
// VideoSurfaceWindow, or (software only) whatever a painter paints.
//
// Frames arrive on a decoder or WebRTC thread and are drawn on another, so a
// presenter holds a one-slot mailbox: SubmitFrame only stores the frame (it
// never waits for a draw), and a render pass always draws the newest one.
//
// A window host:
//   auto window = std::make_unique<VideoSurfaceWindow>(choice.kind);   // UI thread
//   VideoPresenter presenter = VideoPresenter::CreateForWindow(*window);
//   // decoder thread:  if (presenter.SubmitFrame(frame)) wake.Set();
//   // render thread:   while (presenter.WaitForWork(&shutdown, &wake) == 1)
//   //                     while (presenter.HasPendingFrame() &&
//   //                            presenter.RenderLatest().code == kPresented) {}
//   // UI thread:       presenter.MapWindowPointToVideo(x, y, clamp) for input
// A card painted on the UI thread:
//   VideoPresenter presenter = VideoPresenter::CreateForPainting();
//   // in paintEvent:   presenter.PaintLatest(painter, rect);
//
// Geometry is in the drawable's device pixels (a logical position times the
// window's devicePixelRatio). Every operation is safe from any thread; render
// passes and resets of one presenter run one at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "app/presenters/presenter_records.h"
#include "app/presenters/video_geometry.h"
#include "vykrtc/decoded_video_frame.h"

class QPainter;
class QRect;

namespace velmora::platform {
class ThreadEvent;
}
namespace velmora::app {
struct ControllerPresentedFrame;
}

namespace velmora::presenters {

class PresenterCore;
class PresenterRenderer;
class VideoSurfaceWindow;

class VideoPresenter {
 public:
  // An empty handle: every operation does nothing and reports nothing.
  VideoPresenter();
  ~VideoPresenter();
  VideoPresenter(VideoPresenter&& other) noexcept;
  VideoPresenter& operator=(VideoPresenter&& other) noexcept;
  VideoPresenter(const VideoPresenter&) = delete;
  VideoPresenter& operator=(const VideoPresenter&) = delete;

  // A presenter of the window's kind that draws into it. UI thread. The
  // OpenGL presenter makes its context on the first frame, on the thread that
  // renders it.
  static VideoPresenter CreateForWindow(VideoSurfaceWindow& window);
  // A software presenter drawn by PaintLatest.
  static VideoPresenter CreateForPainting();
  // A presenter whose render step is the caller's, drawing into a surface
  // without a window: lets a render loop be driven by a scripted renderer.
  static VideoPresenter CreateWithRenderer(std::unique_ptr<PresenterRenderer> renderer);

  explicit operator bool() const { return core_ != nullptr; }
  PresenterKind kind() const;

  // Offers a copy of the frame (the picture is shared, not copied). False
  // when the mailbox refused it; the refusal text is then the last error.
  bool SubmitFrame(const vykrtc::DecodedVideoFrame& frame);
  bool SubmitFrame(const app::ControllerPresentedFrame& frame);

  // Draws the pending frame. A window presenter: from the render thread (or
  // the UI thread); a software window is then painted on the UI thread.
  PresenterRenderResult RenderLatest();
  // Painted presenter (a window presenter refuses it), UI thread: draws the
  // pending frame (if any) and paints the last picture, with the clear colour
  // around it, into `target`.
  PresenterRenderResult PaintLatest(QPainter& painter, const QRect& target);

  // Waits without a time-out: 0 when `stop` is set, 1 when `wake` is set or
  // the drawable changed (exposed, resized: the last frame is then pending
  // again so that it is drawn at its new place), 2 when an event is missing
  // or the wait failed.
  int32_t WaitForWork(platform::ThreadEvent* stop, platform::ThreadEvent* wake);

  // A drawable point (device pixels) as a fraction of the picture as drawn:
  // over the rectangle the picture fills, fitted or stretched.
  VideoPointMapping MapWindowPointToVideo(int32_t x, int32_t y, bool clamp);

  bool HasFrame();  // pending, or presented since the last reset
  bool HasPendingFrame();
  int32_t PendingFrameCount();  // 0 or 1

  void SetStretchToWindow(bool stretch);          // default false: fit with bars
  void SetUseWaitableSwapChain(bool use);         // stored only
  void SetUseVideoProcessor(bool use);            // stored only
  void SetContentInsets(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetClearColor(float red, float green, float blue, float alpha);
  // Called on the calling thread of the operation that logs, with no
  // presenter lock held; an empty callback removes it.
  void SetLogCallback(PresenterLogCallback callback);
  // On (the default): every render pass logs its begin and end. Off: a pass
  // logs only a failure unlike the one before it; resets always log.
  void SetPerPassLogging(bool on);
  std::wstring LastError() const;

  // Back to the freshly created state (settings and log callback stay): the
  // mailbox is cleared, so the next frame is taken whatever its id. With the
  // wait, GPU work is finished first. Logs its timed steps.
  void Reset(bool wait_for_gpu_idle);

 private:
  explicit VideoPresenter(std::unique_ptr<PresenterCore> core);

  std::unique_ptr<PresenterCore> core_;
};

// Waits without a time-out for either event: 0 shutdown, 1 wake, 2 when an
// event is missing or the wait failed. Needs no presenter.
int32_t WaitForWakeOrShutdown(platform::ThreadEvent* shutdown, platform::ThreadEvent* wake);

}  // namespace velmora::presenters
