#pragma once
// The close of a thumbnail run: a short-lived task that owns what the run
// made and closes it away from the run thread, so that a slow close never
// holds the run (nor whoever waits for the run) for long.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "vykrtc/runtime.h"

namespace velmora {
class SignalingConnection;
}

namespace velmora::app {

struct ThumbnailMediaLink;

// How long a run waits for its close before it leaves it to the task.
inline constexpr std::chrono::milliseconds kThumbnailCloseWait{250};

struct ThumbnailCleanupTask {
  std::shared_ptr<ThumbnailMediaLink> media;
  std::shared_ptr<velmora::SignalingConnection> signaling;
  std::unique_ptr<vykrtc::Runtime> private_runtime;
  std::shared_ptr<vykrtc::Runtime> shared_runtime;
  std::function<void(std::wstring)> log;
  std::int64_t device_id = 0;
  // Fulfilled when everything is closed and released; a task that ends by
  // an unknown exception breaks it instead, which wakes the waiters too.
  std::shared_ptr<std::promise<void>> promise;
};

// Closes the media session and the signaling connection, then releases the
// session, the connection and the runtime, each between its log lines.
void RunSessionCleanup(ThumbnailCleanupTask task);

}  // namespace velmora::app
