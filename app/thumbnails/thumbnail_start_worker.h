#pragma once
// A start worker starts one slot's thumbnail session away from the
// user-interface thread, and builds the callbacks that then run for the life
// of that session: they give the slot's place in the start budget back, keep
// the slot's frame geometry, feed the card and pass the log lines on. Every
// worker and callback carries the start generation that launched it and
// falls silent once the slot's generation moved on.

#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/shell_log.h"
#include "app/thumbnails/thumbnail_runtime_pool.h"
#include "app/thumbnails/thumbnail_slot.h"

namespace velmora::app {

struct ShellThumbnailStartWorkerArgs {
  std::string api_base_url;
  std::string user_token;
  std::string transport_mode;  // normalised: "direct" or "turn"
  std::int64_t device_id = 0;
  std::wstring cloud_no;  // for the log only
  std::weak_ptr<ThumbnailCard> card;
  std::shared_ptr<ShellThumbnailSlotFrameState> frame_state;
  std::shared_ptr<ThumbnailSession> session;
  std::shared_ptr<ShellThumbnailSlotStartState> start_state;
  std::shared_ptr<ShellThumbnailRuntimePool> runtime_pool;
  std::shared_ptr<ShellLogState> log;
  std::shared_ptr<ShellThumbnailStartDispatchSignal> dispatch_signal;
  std::shared_ptr<ThumbnailShellLink> shell;  // target of 0x144 and 0x141
  std::int64_t start_generation = 0;
};

// Starts the worker on a detached thread; throws std::system_error when the
// thread cannot be made.
void StartShellThumbnailSessionWorker(ShellThumbnailStartWorkerArgs args);

// The worker's body, on the calling thread (the tests call it directly).
void RunShellThumbnailStartWorker(ShellThumbnailStartWorkerArgs args);

// The callbacks of one start; start_time is the worker's monotonic start.
ShellThumbnailSessionCallbacks BuildThumbnailStartCallbacks(const ShellThumbnailStartWorkerArgs& args,
                                                           std::chrono::steady_clock::time_point start_time);

// Rotation in degrees reduced into 0..359.
std::int32_t NormalizeThumbnailRotation(std::int32_t degrees);

}  // namespace velmora::app
