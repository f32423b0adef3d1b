#pragma once
// Stops and releases thumbnail sessions away from the user-interface thread.
// A session's Stop joins its run thread, and a run that is booking can take
// tens of seconds; the wall hands a session it lets go to the reaper, which
// stops it on a thread of its own and drops the reference there. The wall's
// shutdown waits (bounded) until the reaper is idle.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/thumbnails/thumbnail_session.h"

namespace velmora::app {

class ThumbnailSessionReaper : public std::enable_shared_from_this<ThumbnailSessionReaper> {
 public:
  // Asks the session to stop at once, then stops and releases it on a
  // detached thread (on this thread when no thread can be made).
  void Release(std::shared_ptr<ThumbnailSession> session);
  // True when every release has finished within the bound.
  bool WaitIdle(std::chrono::milliseconds bound);
  int pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int pending_ = 0;
};

}  // namespace velmora::app
