#include "app/thumbnails/thumbnail_session_cleanup.h"

#include <exception>
#include <utility>

#include "base/text_conversion.h"
#include "app/thumbnails/thumbnail_media_link.h"
#include "app/thumbnails/thumbnail_run_support.h"
#include "signaling/signaling_connection.h"

namespace velmora::app {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

void RunSessionCleanup(ThumbnailCleanupTask task) {
  const ThumbnailRunLog log(task.log, task.device_id);
  try {
    log.Event(L"cleanup_session_close_begin");
    auto start = Clock::now();
    if (task.media && task.media->session) task.media->session->Close();
    log.Event(L"cleanup_session_close_end");
    log.Event(L"cleanup_session_close_elapsed_ms", L" elapsed_ms=" + ElapsedMsSince(start));

    log.Event(L"cleanup_signaling_close_begin");
    start = Clock::now();
    if (task.signaling) task.signaling->Close();
    log.Event(L"cleanup_signaling_close_end");
    log.Event(L"cleanup_signaling_close_elapsed_ms", L" elapsed_ms=" + ElapsedMsSince(start));

    log.Event(L"cleanup_session_reset_begin");
    task.media.reset();
    log.Event(L"cleanup_session_reset_end");
    log.Event(L"cleanup_signaling_reset_begin");
    task.signaling.reset();
    log.Event(L"cleanup_signaling_reset_end");
    log.Event(L"cleanup_runtime_reset_begin", L" shared=" + Flag01(task.shared_runtime != nullptr));
    task.private_runtime.reset();
    task.shared_runtime.reset();
    log.Event(L"cleanup_runtime_reset_end");
  } catch (const std::exception& error) {
    log.Event(L"cleanup_close_thread_failed", L" error=" + Utf8ToWide(error.what()));
  } catch (...) {
    // Ends the task without fulfilling the promise: its destruction breaks
    // it, which still wakes every waiter.
    return;
  }
  if (task.promise) task.promise->set_value();
}

}  // namespace velmora::app
