// The teardown steps of a card. Widgets are deleted on the user-interface
// thread only: a step that runs elsewhere (the destructor of a card whose
// last holder was a worker) posts their deletion there, and finds them gone
// when the viewport went first.
#include <chrono>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/foundation/shell_log.h"
#include "app/thumbnails/thumbnail_preview.h"

namespace velmora::app {
namespace {

bool OnUserInterfaceThread() {
  QCoreApplication* application = QCoreApplication::instance();
  return application != nullptr && QThread::currentThread() == application->thread();
}

PreviewEventFacts Cleared(PreviewEventFacts facts, bool keep_window) {
  if (!keep_window) facts.window = 0;
  facts.has_frame = false;
  facts.frame_width = facts.frame_height = facts.frame_rotation = 0;
  return facts;
}

}  // namespace

void ShellThumbnailPreview::ParkWidgetsIfHere() {
  if (OnUserInterfaceThread()) ParkWidgets();
}

void ShellThumbnailPreview::DeleteWidgets() {
  if (OnUserInterfaceThread()) {
    if (retry_timer_) retry_timer_->stop();
    delete host_.data();
    delete preview_.data();  // with the OpenGL kind, its window goes with it
    delete cover_.data();
    surface_window_ = nullptr;
    background_cache_ = QPixmap();
    return;
  }
  // Not the widgets' thread: they are handed over as they are, and only the
  // user-interface thread looks at them.
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  // The cached pixmap is the window system's too: it goes with them.
  QMetaObject::invokeMethod(
      application,
      [host = std::move(host_), preview = std::move(preview_), cover = std::move(cover_),
       cache = std::move(background_cache_)]() mutable {
        delete host.data();
        delete preview.data();
        delete cover.data();
        cache = QPixmap();
      },
      Qt::QueuedConnection);
}

void ShellThumbnailPreview::Shutdown(bool reset_requested) {
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    shutdown_requested_ = true;
    facts = FactsLocked();
  }
  LogEvent(facts, L"shutdown_begin");
  DisarmRenderRetry();
  ParkWidgetsIfHere();
  {
    std::lock_guard lock(mutex_);
    has_frame_ = false;
    frame_width_ = frame_height_ = frame_rotation_ = 0;
    presented_ = false;
    picture_shown_ = false;
    render_posted_ = false;
    redraw_pending_ = redraw_host_ = redraw_badge_ = redraw_preview_ = false;
  }
  LogEvent(Cleared(facts, true), L"shutdown_visual_detach",
           std::wstring(L"reset_deferred=1 reset_requested=") + (reset_requested ? L"1" : L"0"));
}

void ShellThumbnailPreview::Reset() {
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    facts = FactsLocked();
  }
  LogEvent(facts, L"reset_begin");
  if (ClaimPresenterReset()) ResetPresenters(true);
  {
    std::lock_guard lock(mutex_);
    has_frame_ = false;
    frame_width_ = frame_height_ = frame_rotation_ = 0;
    presented_ = false;
    picture_shown_ = false;
  }
  ParkWidgetsIfHere();
  LogEvent(Cleared(facts, true), L"reset_end");
}

void ShellThumbnailPreview::ResetPresenter() {
  if (!ClaimPresenterReset()) return;
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    facts = FactsLocked();
  }
  LogEvent(facts, L"reset_presenter_begin");
  ResetPresenters(false);
  LogEvent(Cleared(facts, true), L"reset_presenter_end");
}

void ShellThumbnailPreview::DeferredDetach() {
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    shutdown_requested_ = true;
    facts = FactsLocked();
  }
  LogEvent(facts, L"deferred_detach_begin");
  ParkWidgetsIfHere();
  DeleteWidgets();
  {
    std::lock_guard lock(mutex_);
    windows_made_ = false;
    has_frame_ = false;
    frame_width_ = frame_height_ = frame_rotation_ = 0;
    presented_ = false;
    picture_shown_ = false;
  }
  LogEvent(Cleared(facts, false), L"deferred_detach_end");
}

void ShellThumbnailPreview::DeferredFinalize() {
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    shutdown_requested_ = true;
    destroyed_ = true;
    facts = Cleared(FactsLocked(), false);
    windows_made_ = false;
    has_frame_ = false;
    presented_ = false;
  }
  LogEvent(facts, L"deferred_finalize_begin");
  if (ClaimPresenterReset()) ResetPresenters(false);
  LogEvent(facts, L"deferred_finalize_end");
}

void ShellThumbnailPreview::Destroy() {
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    destroyed_ = true;
    facts = FactsLocked();
  }
  LogEvent(facts, L"destroy_begin");
  ParkWidgetsIfHere();
  DeleteWidgets();
  const auto start = std::chrono::steady_clock::now();
  PreviewEventFacts before_reset = facts;  // the frame as it was; the widgets are gone
  before_reset.window = 0;
  LogEvent(before_reset, L"destroy_reset_begin");
  if (ClaimPresenterReset()) ResetPresenters(false);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard lock(mutex_);
    windows_made_ = false;
    has_frame_ = false;
    frame_width_ = frame_height_ = frame_rotation_ = 0;
    presented_ = false;
    picture_shown_ = false;
  }
  LogEvent(Cleared(facts, false), L"destroy_end");
  std::shared_ptr<ShellLogState> log;
  {
    std::lock_guard lock(mutex_);
    log = log_state_;
  }
  ShellLog(log, L"[thumb-preview] destroy_reset_elapsed_ms=" + std::to_wstring(elapsed));
}

}  // namespace velmora::app
