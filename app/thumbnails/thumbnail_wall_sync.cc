// The wall sync: which devices have a slot, what each card shows and where,
// which devices want a live session, and each device's landscape choice.
#include <unordered_set>

#include "app/foundation/shell_log.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell/pages/device_texts.h"
#include "app/shell_state/shell_state.h"
#include "app/thumbnails/card_geometry.h"
#include "app/thumbnails/thumbnail_entry_points.h"
#include "app/thumbnails/thumbnail_viewport.h"
#include "app/thumbnails/thumbnail_wall_predicates.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

ShellRect EntryAt(const std::vector<ShellRect>& rects, std::size_t index) {
  return index < rects.size() ? rects[index] : ShellRect{};
}

bool IsDeviceSelected(const ShellState& state, std::int64_t device_id) {
  return device_id > 0 && state.selected_ids.count(device_id) != 0;
}

struct CardRects {
  ShellRect host;  // the card's frame
  ShellRect card;  // its picture
  bool visible = false;
};

CardRects RectsFor(const ShellState& state, QWidget* viewport, std::size_t index) {
  CardRects rects;
  rects.host = ToViewportCoordinates(state, viewport, EntryAt(state.card_rects_by_device, index));
  rects.card = ToViewportCoordinates(state, viewport, EntryAt(state.preview_rects_by_device, index));
  rects.visible = !rects.host.IsEmpty() && !rects.card.IsEmpty();
  return rects;
}

void ApplyThumbnailCardLayout(QWidget* viewport, ShellThumbnailSlot& slot, const velmora::DeviceRecord& device,
                              const velmora::LeaseRecord* lease, std::uint64_t revision,
                              const velmora::LeaseBadge& badge, bool selected, const CardRects& rects,
                              std::int32_t dpi, const std::shared_ptr<ShellLogState>& log) {
  if (!slot.card || viewport == nullptr) return;
  ShellThumbnailCardLayout layout;
  layout.parent = viewport;
  layout.device_id = device.id;
  layout.log_state = log;
  layout.label_text = DeviceCloudNoText(device);
  layout.footer_title = DeviceDisplayName(device);
  layout.footer_subtitle = slot.CardLabel(lease, revision);
  slot.SetLeased(lease != nullptr);
  layout.placeholder_caption = lease == nullptr ? L"未租赁" : L"";
  layout.badge_kind = badge.kind;
  layout.badge_text = badge.text;
  layout.badge_actionable = badge.renew_prompt;
  layout.selected = selected;
  layout.suspended = false;
  layout.visible = rects.visible;
  layout.host_rect = rects.host;
  layout.card_rect = rects.card;
  layout.dpi = dpi;
  slot.card->ApplyLayout(std::move(layout), true);
}

// True when a start was requested.
bool RebuildCards(ShellThumbnailManager& manager, const ThumbnailWallContext& context) {
  ShellState& state = *context.state;
  const std::size_t n = std::min({state.card_rects_by_device.size(), state.preview_rects_by_device.size(),
                                  state.account.devices.size()});
  // Cards are placed in the window's logical pixels, as the rest of the
  // layout: their chrome scales by the same unit.
  const std::int32_t dpi = LayoutScaleDpi(state);
  std::unordered_set<std::int64_t> keep;
  keep.reserve(n);
  ThumbnailViewportInvalidation batch(context.viewport);
  bool requested = false;
  for (std::size_t i = 0; i < n; ++i) {
    const velmora::DeviceRecord& device = state.account.devices[i];
    const velmora::LeaseRecord* lease = velmora::FindActiveLeaseForDevice(&state, device.id);
    const bool selected = IsDeviceSelected(state, device.id);
    const velmora::LeaseBadge badge = velmora::LeaseBadgeForDevice(&state, device.id);
    keep.insert(device.id);
    std::unique_ptr<ShellThumbnailSlot>& entry = manager.device_slots[device.id];
    const ShellRect old = entry && entry->card ? entry->card->HostRect() : ShellRect{};
    EnsureThumbnailSlot(entry, manager.factories);
    ShellThumbnailSlot& slot = *entry;
    batch.AddCard(slot.card);
    const CardRects rects = RectsFor(state, context.viewport, i);
    batch.AddRectChange(old, rects.host, rects.visible);
    ApplyThumbnailCardLayout(context.viewport, slot, device, lease, static_cast<std::uint64_t>(state.account.revision),
                             badge, selected, rects, dpi, state.log);
    const bool pending = slot.start_state && slot.start_state->start_pending.load();
    const bool inflight = slot.start_state && slot.start_state->start_inflight.load();
    if (lease != nullptr && !pending && !inflight && slot.session && !slot.session->IsRunning() && slot.start_state) {
      slot.start_state->start_pending.store(true);
      requested = true;
    }
  }
  batch.AddRemovedCards(manager.device_slots, keep);
  manager.RemoveSlotsExcept(keep);
  batch.Flush();
  return requested;
}

void PlaceCards(ShellThumbnailManager& manager, const ThumbnailWallContext& context) {
  ShellState& state = *context.state;
  const std::size_t n = std::min({state.card_rects_by_device.size(), state.preview_rects_by_device.size(),
                                  state.account.devices.size()});
  const std::int32_t dpi = LayoutScaleDpi(state);
  ThumbnailViewportInvalidation batch(context.viewport);
  for (std::size_t i = 0; i < n; ++i) {
    const velmora::DeviceRecord& device = state.account.devices[i];
    const auto found = manager.device_slots.find(device.id);
    if (found == manager.device_slots.end() || !found->second || !found->second->card) continue;
    const std::shared_ptr<ThumbnailCard>& card = found->second->card;
    const CardRects rects = RectsFor(state, context.viewport, i);
    ShellThumbnailCardPlacement placement{context.viewport, IsDeviceSelected(state, device.id), false,
                                          rects.visible, rects.host, rects.card, dpi};
    bool added = false;
    if (!card->PlacementMatches(placement)) {
      const bool changed = batch.AddRectChange(card->HostRect(), rects.host, rects.visible);
      card->UpdatePlacement(placement, true);
      if (changed) {
        batch.AddCard(card);
        added = true;
      }
    }
    if (!added && card->NeedsRender()) batch.AddCard(card);
  }
  batch.Flush();
}

}  // namespace

ShellRect ToViewportCoordinates(const ShellState& state, const QWidget* viewport, const ShellRect& rect) {
  if (viewport == nullptr) return {};
  return OffsetRect(rect, -state.device_viewport_rect.left, -state.device_viewport_rect.top);
}

void SyncThumbnailWall(ShellThumbnailManager& manager, const ThumbnailWallContext& context) {
  ShellState& state = *context.state;
  ThumbnailShellLink* shell = context.shell.get();
  const auto kill_timer = [&] {
    if (shell != nullptr) shell->StopTimer(kShellTimerThumbnailDispatch);
  };
  if (!IsDevicePageActive(&state)) {
    ShellLog(state.log, L"[thumb-sync] suspend_non_thumbnail_page nav=" + std::to_wstring(state.active_page));
    kill_timer();
    manager.SetCardsSuspended(true);
    return;
  }
  if (state.preview_rects_by_device.empty()) {
    ShellLog(state.log, std::wstring(L"[thumb-sync] suspend_rects_empty"));
    kill_timer();
    if (state.account.devices.empty()) manager.RemoveSlotsExcept({});
    manager.SetCardsSuspended(true);
    return;
  }
  manager.log = state.log;
  if (IsShellMinimized(shell, &state)) {
    ShellLog(state.log, std::wstring(L"[thumb-sync] skip_window_minimized"));
    kill_timer();
    manager.SetCardsSuspended(true);
    return;
  }
  if (context.viewport == nullptr) {
    ShellLog(state.log, std::wstring(L"[thumb-sync] skip_no_thumbnail_viewport"));
    return;
  }
  // Not only the starts this pass asks for: any start left waiting by an
  // earlier pass is woken too.
  const bool requested = RebuildCards(manager, context);
  if (requested || manager.AnyLeasedStartPending()) manager.SignalDispatch(shell);
}

void RelayoutThumbnailWall(ShellThumbnailManager& manager, const ThumbnailWallContext& context) {
  ShellState& state = *context.state;
  if (!HasDashboardSession(&state)) return;
  if (!IsDevicePageActive(&state) || state.preview_rects_by_device.empty() ||
      IsShellMinimized(context.shell.get(), &state)) {
    manager.SetCardsSuspended(true);
    return;
  }
  if (context.viewport == nullptr) return;
  PlaceCards(manager, context);
}

bool FrameStateIsLandscape(const ShellThumbnailSlotFrameState* frame_state) {
  if (frame_state == nullptr) return false;
  const std::int32_t landscape = frame_state->landscape.load();
  if (landscape == 1) return true;
  if (landscape == 0) return false;
  const std::int32_t rotation_raw = frame_state->frame_rotation.load();
  const std::int32_t height = frame_state->frame_height.load();
  const std::int32_t width = frame_state->frame_width.load();
  if (height <= 0 || width <= 0) return false;
  std::int32_t rotation = rotation_raw % 360;
  if (rotation < 0) rotation += 360;
  if (rotation == 90 || rotation == 270) return width < height;
  return height < width;
}

bool ThumbnailLandscapeChoice(const ShellState& state, std::int64_t device_id,
                              const ShellThumbnailSlotFrameState* frame_state) {
  if (device_id > 0) {
    const auto landscape = state.prefs.landscape_thumbnail_modes.find(device_id);
    if (landscape != state.prefs.landscape_thumbnail_modes.end() && landscape->second) return true;
    const auto portrait = state.prefs.portrait_thumbnail_modes.find(device_id);
    if (portrait != state.prefs.portrait_thumbnail_modes.end() && portrait->second) return false;
  }
  return FrameStateIsLandscape(frame_state);
}

bool RefreshThumbnailWallGeometry(ShellThumbnailManager& manager, ShellState& state) {
  const std::size_t m = state.account.devices.size();
  std::vector<bool> landscape(m, false);
  std::vector<std::int32_t> widths(m, 0), heights(m, 0), rotations(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    const std::int64_t id = state.account.devices[i].id;
    const auto found = manager.device_slots.find(id);
    const ShellThumbnailSlotFrameState* frame =
        found != manager.device_slots.end() && found->second ? found->second->frame_state.get() : nullptr;
    landscape[i] = ThumbnailLandscapeChoice(state, id, frame);
    if (frame != nullptr) {
      widths[i] = frame->frame_width.load();
      heights[i] = frame->frame_height.load();
      rotations[i] = frame->frame_rotation.load();
    }
  }
  const bool changed = landscape != state.card_landscape_flags;
  if (changed) state.card_landscape_flags = std::move(landscape);
  if (widths != state.thumbnail_frame_widths) state.thumbnail_frame_widths = std::move(widths);
  if (heights != state.thumbnail_frame_heights) state.thumbnail_frame_heights = std::move(heights);
  if (rotations != state.thumbnail_frame_rotations) state.thumbnail_frame_rotations = std::move(rotations);
  return changed;
}

}  // namespace velmora::app
