#include "app/thumbnails/thumbnail_session_reaper.h"

#include <system_error>
#include <thread>
#include <utility>

namespace velmora::app {

void ThumbnailSessionReaper::Release(std::shared_ptr<ThumbnailSession> session) {
  if (!session) return;
  session->RequestStopAsync(false);
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  auto finish = [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      --self->pending_;
    }
    self->idle_.notify_all();
  };
  try {
    std::thread([session = std::move(session), finish]() mutable {
      session->Stop();
      session.reset();
      finish();
    }).detach();
  } catch (const std::system_error&) {
    // The lambda went with the failed thread, and the session's destructor
    // has stopped it here, on this thread.
    finish();
  }
}

bool ThumbnailSessionReaper::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, bound, [this] { return pending_ == 0; });
}

int ThumbnailSessionReaper::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

}  // namespace velmora::app
