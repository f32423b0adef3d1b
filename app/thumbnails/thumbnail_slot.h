#pragma once
// One device's place on the thumbnail wall: its card, its session, the frame
// geometry its session last reported and the bookkeeping of its start; and
// the signal that wakes the start scheduler.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/thumbnails/thumbnail_card_api.h"
#include "app/thumbnails/thumbnail_session.h"

namespace velmora {
struct LeaseRecord;
}

namespace velmora::app {

class ThumbnailShellLink;
class ThumbnailSessionReaper;

// Written by the frame callbacks with exchanges, read by the layout.
struct ShellThumbnailSlotFrameState {
  std::atomic<std::int32_t> landscape{-1};  // -1 undecided, 0 portrait, 1 landscape
  std::atomic<std::int32_t> frame_width{0};
  std::atomic<std::int32_t> frame_height{0};
  std::atomic<std::int32_t> frame_rotation{0};  // 0..359
};

struct ShellThumbnailSlotStartState {
  // Orders a worker's start of the session against a cancellation. The start
  // itself is made with the mutex released (see ThumbnailStartClaim): it
  // joins the session's previous run, whose run-end callback takes it.
  std::mutex mutex;
  std::condition_variable start_ended;
  bool start_claimed = false;  // guarded by mutex
  std::atomic<bool> start_pending{false};   // wanted, not launched yet
  std::atomic<bool> start_inflight{false};  // launched, budget place not given back
  // Raised by each launch and each cancellation; workers and callbacks of
  // another generation touch nothing.
  std::atomic<std::int64_t> start_generation{0};
  // A run that ended by itself (its edge closed or never answered, its
  // booking failed) is started again after a wait that doubles from 1 s up
  // to 30 s; a first frame starts the series over. 0 until a run so ended.
  std::atomic<std::int32_t> restart_delay_s{0};
  // Steady-clock milliseconds before which the scheduler does not launch.
  std::atomic<std::int64_t> not_before_ms{0};
};

inline constexpr std::int32_t kThumbnailRestartDelayMaxS = 30;

// Milliseconds of the steady clock, the unit of not_before_ms.
std::int64_t ThumbnailSteadyMs();

// Marks the start pending again (not in flight) after the next wait of the
// series, and returns that wait in seconds. The caller holds the start
// state's mutex and has checked its generation.
std::int32_t ScheduleThumbnailRestart(ShellThumbnailSlotStartState& start_state);

// Raises the generation and clears both flags and any restart delay, under
// the mutex, once a start under way has ended.
void CancelThumbnailSlotStart(const std::shared_ptr<ShellThumbnailSlotStartState>& start_state);

// A worker's start of the session, claimed under the start state's mutex
// once the worker has checked its generation, and held while the session
// starts with the mutex released. A cancellation waits for the claim to end,
// so it comes either before the start or after it, never during it.
class ThumbnailStartClaim {
 public:
  // `held` holds the start state's mutex; it is released here.
  ThumbnailStartClaim(ShellThumbnailSlotStartState& start_state, std::unique_lock<std::mutex>& held);
  ~ThumbnailStartClaim();
  ThumbnailStartClaim(const ThumbnailStartClaim&) = delete;
  ThumbnailStartClaim& operator=(const ThumbnailStartClaim&) = delete;

 private:
  ShellThumbnailSlotStartState& start_state_;
};

// Any number of wake-ups between two dispatch runs post one message.
class ShellThumbnailStartDispatchSignal {
 public:
  void Signal(ThumbnailShellLink* shell);
  void Reset() { dispatch_posted_.store(false); }
  bool posted() const { return dispatch_posted_.load(); }

 private:
  std::atomic<bool> dispatch_posted_{false};
};

struct ShellThumbnailSlot {
  std::shared_ptr<ThumbnailCard> card;
  std::shared_ptr<ThumbnailSession> session;
  std::shared_ptr<ShellThumbnailSlotFrameState> frame_state;
  std::shared_ptr<ShellThumbnailSlotStartState> start_state;
  bool leased = false;  // the device had an active lease at its last layout

  // The card's lease label, computed again only when the lease, its end time
  // or the account revision changes.
  std::wstring CardLabel(const velmora::LeaseRecord* lease, std::uint64_t revision);
  // A slot that loses its lease drops its picture, cancels its start and
  // asks its session to stop without waiting.
  void SetLeased(bool has_lease);

  bool label_cached = false;
  std::int64_t label_lease_id = 0;
  std::string label_lease_end_at;
  std::uint64_t label_revision = 0;
  std::wstring label;
};

// How the wall makes the members of a slot (the cards and sessions of the
// program, or a test's fakes). Called on the user-interface thread.
struct ThumbnailSlotFactories {
  std::function<std::shared_ptr<ThumbnailCard>()> make_card;
  std::function<std::shared_ptr<ThumbnailSession>()> make_session;
};

// Creates the slot when the entry is empty, then each missing member in the
// order card, session, frame state, start state; an existing member is
// never replaced.
void EnsureThumbnailSlot(std::unique_ptr<ShellThumbnailSlot>& entry, const ThumbnailSlotFactories& factories);

}  // namespace velmora::app
