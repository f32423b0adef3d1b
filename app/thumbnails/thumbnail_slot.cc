#include "app/thumbnails/thumbnail_slot.h"

#include <algorithm>
#include <chrono>

#include "app/thumbnails/thumbnail_shell_link.h"
#include "service/account_records.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {

void CancelThumbnailSlotStart(const std::shared_ptr<ShellThumbnailSlotStartState>& start_state) {
  if (!start_state) return;
  std::unique_lock lock(start_state->mutex);
  start_state->start_ended.wait(lock, [&] { return !start_state->start_claimed; });
  start_state->start_generation.fetch_add(1);
  start_state->start_pending.store(false);
  start_state->start_inflight.store(false);
  // A later start (the lease back, the card back) is a new one, not a retry.
  start_state->restart_delay_s.store(0);
  start_state->not_before_ms.store(0);
}

ThumbnailStartClaim::ThumbnailStartClaim(ShellThumbnailSlotStartState& start_state, std::unique_lock<std::mutex>& held)
    : start_state_(start_state) {
  start_state_.start_claimed = true;
  held.unlock();
}

ThumbnailStartClaim::~ThumbnailStartClaim() {
  // Notified under the mutex, like every change of the claim.
  std::lock_guard lock(start_state_.mutex);
  start_state_.start_claimed = false;
  start_state_.start_ended.notify_all();
}

std::int64_t ThumbnailSteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int32_t ScheduleThumbnailRestart(ShellThumbnailSlotStartState& start_state) {
  const std::int32_t previous = start_state.restart_delay_s.load();
  const std::int32_t delay = previous <= 0 ? 1 : std::min(previous * 2, kThumbnailRestartDelayMaxS);
  start_state.restart_delay_s.store(delay);
  start_state.not_before_ms.store(ThumbnailSteadyMs() + std::int64_t{delay} * 1000);
  start_state.start_inflight.store(false);
  start_state.start_pending.store(true);
  return delay;
}

void ShellThumbnailStartDispatchSignal::Signal(ThumbnailShellLink* shell) {
  if (shell == nullptr || !shell->WindowAlive()) return;
  bool expected = false;
  // Only the change from false to true posts; a failed post leaves the flag
  // set until the next dispatch run (the 120 ms timer or a message) resets it.
  if (dispatch_posted_.compare_exchange_strong(expected, true)) shell->PostStartDispatch();
}

std::wstring ShellThumbnailSlot::CardLabel(const velmora::LeaseRecord* lease, std::uint64_t revision) {
  if (lease == nullptr) {
    label_cached = false;
    label_lease_id = 0;
    label_lease_end_at.clear();
    label.clear();
    label_revision = 0;
    return L"未租赁";
  }
  if (label_cached && label_lease_id == lease->id && label_lease_end_at == lease->end_at &&
      label_revision == revision) {
    return label;
  }
  label = velmora::FormatLeaseRemaining(*lease);
  label_lease_id = lease->id;
  label_lease_end_at = lease->end_at;
  label_revision = revision;
  label_cached = true;
  return label;
}

void ShellThumbnailSlot::SetLeased(bool has_lease) {
  if (has_lease || !leased) {
    leased = has_lease;
    return;
  }
  if (card) card->Reset();
  leased = false;
  CancelThumbnailSlotStart(start_state);
  if (session && session->IsRunning()) session->RequestStopAsync(false);
}

void EnsureThumbnailSlot(std::unique_ptr<ShellThumbnailSlot>& entry, const ThumbnailSlotFactories& factories) {
  if (!entry) entry = std::make_unique<ShellThumbnailSlot>();
  if (!entry->card && factories.make_card) entry->card = factories.make_card();
  if (!entry->session && factories.make_session) entry->session = factories.make_session();
  if (!entry->frame_state) entry->frame_state = std::make_shared<ShellThumbnailSlotFrameState>();
  if (!entry->start_state) entry->start_state = std::make_shared<ShellThumbnailSlotStartState>();
}

}  // namespace velmora::app
