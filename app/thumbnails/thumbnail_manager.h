#pragma once
// The thumbnail wall of one signed-in dashboard: one slot per device of the
// account's device list, the media runtime its sessions share, the signal
// that wakes the start scheduler and the shell log. Created, used and
// destroyed on the user-interface thread; other threads reach only the
// slots' shared members.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "app/foundation/shell_log.h"
#include "app/thumbnails/thumbnail_runtime_pool.h"
#include "app/thumbnails/thumbnail_session_reaper.h"
#include "app/thumbnails/thumbnail_slot.h"

namespace velmora::app {

struct ShellState;
class ThumbnailShellLink;

class ShellThumbnailManager {
 public:
  // loopback_only: the service is on this machine (the shared runtime then
  // gathers on loopback).
  ShellThumbnailManager(ThumbnailSlotFactories factories, bool loopback_only);
  ~ShellThumbnailManager();
  ShellThumbnailManager(const ShellThumbnailManager&) = delete;
  ShellThumbnailManager& operator=(const ShellThumbnailManager&) = delete;

  void SetCardsSuspended(bool suspended);
  void DispatchPendingStarts(const std::shared_ptr<ThumbnailShellLink>& shell, ShellState* state);
  void ResetDispatchSignal();
  void SignalDispatch(ThumbnailShellLink* shell);
  // Some slot of a leased device waits for its start. Whatever stranded it
  // (the scheduler ran off the page or minimised, a start was cancelled in
  // flight), the wall shown again with such a slot wakes the scheduler.
  bool AnyLeasedStartPending() const;
  // Cancels each removed slot's start, hands its session to the reaper
  // (stopped off this thread) and destroys its card.
  void RemoveSlotsExcept(const std::unordered_set<std::int64_t>& keep);
  // Hands every slot, the runtime and the log to a new shutdown and starts
  // its wait; true (a shutdown is pending).
  bool BeginShutdown(const std::shared_ptr<ThumbnailShellLink>& shell, std::uint64_t session_generation);

  // Nothing depends on the map's order: the sync and the scheduler walk the
  // account's device list.
  std::unordered_map<std::int64_t, std::unique_ptr<ShellThumbnailSlot>> device_slots;
  std::uint64_t max_concurrent_starts = 2;
  std::shared_ptr<ShellThumbnailRuntimePool> runtime_pool;
  std::shared_ptr<ShellThumbnailStartDispatchSignal> dispatch_signal;
  std::shared_ptr<ShellLogState> log;
  std::shared_ptr<ThumbnailSessionReaper> reaper;
  ThumbnailSlotFactories factories;
};

}  // namespace velmora::app
