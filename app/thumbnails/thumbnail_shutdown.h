#pragma once
// Takes the dashboard's thumbnail wall down in timed steps, without the
// user-interface thread ever waiting for a session: it asks every session to
// stop, a wait thread lets them drain and close one at a time (each wait
// bounded), releases the shared runtime and posts the context back, and the
// user-interface thread destroys one card per 25 ms tick.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "app/foundation/shell_log.h"
#include "app/thumbnails/thumbnail_card_api.h"
#include "app/thumbnails/thumbnail_runtime_pool.h"
#include "app/thumbnails/thumbnail_session.h"
#include "app/thumbnails/thumbnail_session_reaper.h"
#include "vykrtc/runtime.h"

namespace velmora::app {

struct ShellState;
class ShellThumbnailManager;
class ThumbnailShellLink;

// Belongs to one thread at a time: the user-interface thread while it is
// made, the wait thread until it is posted, the shell from then on.
struct ShellThumbnailShutdownContext {
  std::vector<std::pair<std::int64_t, std::shared_ptr<ThumbnailCard>>> cards;
  std::vector<std::shared_ptr<ThumbnailSession>> sessions;
  std::vector<std::int64_t> session_device_ids;  // parallel to sessions
  std::vector<std::pair<std::int64_t, std::shared_future<void>>> close_futures;
  std::shared_ptr<vykrtc::Runtime> runtime;
  // The pool's runtime is taken on the wait thread: a start worker may hold
  // the pool while it makes the runtime, and the user-interface thread must
  // not wait for that.
  std::shared_ptr<ShellThumbnailRuntimePool> runtime_pool;
  std::uint64_t next_card_index = 0;
  std::uint64_t session_generation = 0;  // only logged
  // Sessions the wall let go earlier, still stopping on threads of their own.
  std::shared_ptr<ThumbnailSessionReaper> reaper;
};

// Bounds of the wait thread. The drain lets every session wind down in
// parallel; after it no single session or close can hold the sign-out or
// the exit longer than its bound, and the whole wait, however many cards,
// no longer than `total`: what is left then (runs, closes, the runtime's
// release) goes on on threads of its own and is logged.
struct ThumbnailShutdownBounds {
  std::chrono::milliseconds drain{350};
  std::chrono::milliseconds session_stop{3000};
  std::chrono::milliseconds close_future{3000};
  std::chrono::milliseconds reaper{3000};
  std::chrono::milliseconds total{5000};
};

// User-interface thread: empties the manager (cards, sessions, the pool's
// runtime) into a new context and asks every session to stop, deferring its
// close.
std::unique_ptr<ShellThumbnailShutdownContext> CreateThumbnailShutdownContext(ShellThumbnailManager& manager,
                                                                              std::uint64_t session_generation);

// Starts the detached wait thread; a null context only releases the log.
void StartThumbnailShutdownWait(std::unique_ptr<ShellThumbnailShutdownContext> context,
                                std::shared_ptr<ThumbnailShellLink> shell, std::shared_ptr<ShellLogState> log,
                                ThumbnailShutdownBounds bounds = {});

// The wait thread's body.
void RunThumbnailShutdownWait(std::unique_ptr<ShellThumbnailShutdownContext> context,
                              const std::shared_ptr<ThumbnailShellLink>& shell,
                              const std::shared_ptr<ShellLogState>& log, const ThumbnailShutdownBounds& bounds);

// User-interface thread, for WM_APP + 0x148. True: nothing of this shutdown
// is left with the shell; false: cards remain and the destroy timer runs.
bool AcceptThumbnailShutdownContext(ThumbnailShellLink* shell, ShellState* state,
                                    std::unique_ptr<ShellThumbnailShutdownContext> context);

// User-interface thread, per tick of the destroy timer. True: no card is
// left and the timer is stopped.
bool DestroyNextShutdownCard(ThumbnailShellLink* shell, ShellState* state);

}  // namespace velmora::app
