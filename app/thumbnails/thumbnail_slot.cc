#include "app/thumbnails/thumbnail_slot.h"

#include "app/thumbnails/thumbnail_shell_link.h"
#include "service/account_records.h"
#include "service/lease_functions.h"

namespace velmora::app {

void CancelThumbnailSlotStart(const std::shared_ptr<ShellThumbnailSlotStartState>& start_state) {
  if (!start_state) return;
  std::lock_guard lock(start_state->mutex);
  start_state->start_generation.fetch_add(1);
  start_state->start_pending.store(false);
  start_state->start_inflight.store(false);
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
