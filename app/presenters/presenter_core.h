#pragma once
// The implementation behind a VideoPresenter handle: the mailbox, the
// settings, the last error and the render pass around a renderer step.
//
// Locks: the render lock is held by a render pass and a reset for their whole
// length (the "presenter mutex"); the status lock guards settings, last error
// and log callback; the mailbox has its own. Order: render, then status, then
// mailbox. A submit takes only the mailbox lock (and the status lock to store
// a refusal), so the decoder's thread never waits for a draw or a reset. The
// log callback is called with no lock held.

#include <QPointF>
#include <memory>
#include <mutex>
#include <string>

#include "app/presenters/presenter_frame_mailbox.h"
#include "app/presenters/presenter_records.h"
#include "app/presenters/presenter_renderer.h"
#include "app/presenters/video_surface.h"
#include "platform/thread_event.h"

class QPainter;

namespace velmora::presenters {

class PresenterCore {
 public:
  PresenterCore(PresenterKind kind, std::shared_ptr<VideoSurface> surface,
                std::unique_ptr<PresenterRenderer> renderer);
  ~PresenterCore();
  PresenterCore(const PresenterCore&) = delete;
  PresenterCore& operator=(const PresenterCore&) = delete;

  PresenterKind kind() const { return kind_; }

  bool SubmitFrame(const vykrtc::DecodedVideoFrame& frame);
  PresenterRenderResult RenderLatest();
  PresenterRenderResult PaintLatest(QPainter& painter, const PixelRect& target,
                                    double device_pixel_ratio);
  int32_t WaitForWork(platform::ThreadEvent* stop, platform::ThreadEvent* wake);
  VideoPointMapping MapWindowPointToVideo(int32_t x, int32_t y, bool clamp);

  bool HasFrame();
  bool HasPendingFrame();
  int32_t PendingFrameCount();

  PresenterSettings Settings() const;
  void SetStretchToWindow(bool stretch);
  void SetUseWaitableSwapChain(bool use);
  void SetUseVideoProcessor(bool use);
  void SetContentInsets(const ContentInsets& insets);
  void SetClearColor(const ClearColor& colour);
  void SetLogCallback(PresenterLogCallback callback);
  void SetPerPassLogging(bool on);
  std::wstring LastError() const;

  void Reset(bool wait_for_gpu_idle);

 private:
  void RenderUnderLock(PresenterRenderResult& result, PresenterLog& log);
  void TakeRedrawRequest();
  void SetLastError(const std::string& error);
  bool LoggingEnabled() const;
  bool PerPassLogging() const;
  // Keeps a pass's begin and end lines when per-pass logging is on, or when the
  // pass failed otherwise than the one before it (a failure that repeats on
  // every pass would fill the log as fast as frames do).
  void LogPass(PresenterLog& log, std::size_t begin_at, std::string begin_line, const std::string& failure,
               std::string end_line);
  void Emit(PresenterLog& log);
  std::string StateLine(const char* event);

  const PresenterKind kind_;
  const std::shared_ptr<VideoSurface> surface_;
  PresenterFrameMailbox mailbox_;

  std::mutex render_mutex_;
  std::unique_ptr<PresenterRenderer> renderer_;  // used under render_mutex_
  std::string last_pass_failure_;                // used under render_mutex_

  mutable std::mutex status_mutex_;
  PresenterSettings settings_;
  std::wstring last_error_;
  PresenterLogCallback log_callback_;
  bool per_pass_logging_ = true;
};

}  // namespace velmora::presenters
