#pragma once
// The start scheduler: turns the wall's start requests into start workers,
// at most max_concurrent_starts in flight, in the order of the account's
// device list. Runs on the user-interface thread only, for the dispatch
// message and the 120 ms dispatch timer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/shell_log.h"
#include "app/thumbnails/thumbnail_runtime_pool.h"
#include "app/thumbnails/thumbnail_slot.h"
#include "service/account_records.h"

namespace velmora::app {

struct ShellState;
class ShellThumbnailManager;
class ThumbnailShellLink;

// Copied into every worker that one run launches.
struct ShellThumbnailDispatchContext {
  std::string api_base_url;
  std::string session_token;
  std::string transport_mode;  // normalised
  std::shared_ptr<ShellLogState> log;
  std::shared_ptr<ShellThumbnailRuntimePool> runtime_pool;
  std::shared_ptr<ShellThumbnailStartDispatchSignal> dispatch_signal;
  std::shared_ptr<ThumbnailShellLink> shell;
};

// Slots without a start state are not counted.
struct ShellThumbnailDispatchResult {
  std::uint64_t pending_before = 0;
  std::uint64_t inflight_before = 0;
  bool any_pending_after = false;
  std::uint64_t inflight_after = 0;
  // The shortest wait of a pending slot held back by its restart delay; 0
  // when none is.
  std::int64_t next_due_in_ms = 0;
  // Some pending slot waits for its previous session to end.
  bool any_waiting_on_session = false;
};

ShellThumbnailDispatchResult LaunchPendingThumbnailStarts(const std::vector<velmora::DeviceRecord>& devices,
                                                          ShellThumbnailManager& manager, std::uint64_t maximum,
                                                          const ShellThumbnailDispatchContext& context);

// One run with its guards, its two log lines and the timer.
void RunThumbnailStartDispatch(const std::shared_ptr<ThumbnailShellLink>& shell, ShellState* state,
                               ShellThumbnailManager& manager);

}  // namespace velmora::app
