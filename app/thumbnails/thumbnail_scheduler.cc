#include "app/thumbnails/thumbnail_scheduler.h"

#include "base/normalization.h"
#include "app/shell/pages/device_texts.h"
#include "app/shell_state/shell_state.h"
#include "app/thumbnails/thumbnail_manager.h"
#include "app/thumbnails/thumbnail_shell_link.h"
#include "app/thumbnails/thumbnail_start_worker.h"
#include "app/thumbnails/thumbnail_wall_predicates.h"

namespace velmora::app {
namespace {

struct StartCounts {
  std::uint64_t pending = 0;
  std::uint64_t inflight = 0;
};

StartCounts CountStarts(const ShellThumbnailManager& manager) {
  StartCounts counts;
  for (const auto& [id, slot] : manager.device_slots) {
    if (!slot || !slot->start_state) continue;
    counts.pending += slot->start_state->start_pending.load() ? 1 : 0;
    counts.inflight += slot->start_state->start_inflight.load() ? 1 : 0;
  }
  return counts;
}

}  // namespace

ShellThumbnailDispatchResult LaunchPendingThumbnailStarts(const std::vector<velmora::DeviceRecord>& devices,
                                                          ShellThumbnailManager& manager, std::uint64_t maximum,
                                                          const ShellThumbnailDispatchContext& context) {
  ShellThumbnailDispatchResult result;
  const StartCounts before = CountStarts(manager);
  result.pending_before = before.pending;
  result.inflight_before = before.inflight;
  std::uint64_t budget = before.inflight >= maximum ? 0 : maximum - before.inflight;
  const std::int64_t now_ms = ThumbnailSteadyMs();

  for (const velmora::DeviceRecord& device : devices) {
    const auto found = manager.device_slots.find(device.id);
    if (found == manager.device_slots.end() || !found->second || !found->second->start_state) continue;
    ShellThumbnailSlot& slot = *found->second;
    ShellThumbnailSlotStartState& start = *slot.start_state;
    const bool wanted = start.start_pending.load() && !start.start_inflight.load() && slot.session && slot.card &&
                        slot.frame_state;
    if (!wanted) continue;
    if (slot.session->IsRunning()) {
      result.any_waiting_on_session = true;
      continue;
    }
    const std::int64_t wait_ms = start.not_before_ms.load() - now_ms;
    if (wait_ms > 0) {
      if (result.next_due_in_ms == 0 || wait_ms < result.next_due_in_ms) result.next_due_in_ms = wait_ms;
      continue;
    }
    if (budget == 0) continue;
    start.start_pending.store(false);
    start.start_inflight.store(true);
    const std::int64_t generation = start.start_generation.fetch_add(1) + 1;
    ShellThumbnailStartWorkerArgs args;
    args.api_base_url = context.api_base_url;
    args.user_token = context.session_token;
    args.transport_mode = context.transport_mode;
    args.device_id = device.id;
    args.cloud_no = DeviceCloudNoText(device);
    args.card = slot.card;
    args.frame_state = slot.frame_state;
    args.session = slot.session;
    args.start_state = slot.start_state;
    args.runtime_pool = context.runtime_pool;
    args.log = context.log;
    args.dispatch_signal = context.dispatch_signal;
    args.shell = context.shell;
    args.start_generation = generation;
    --budget;
    StartShellThumbnailSessionWorker(std::move(args));
  }

  const StartCounts after = CountStarts(manager);
  result.any_pending_after = after.pending > 0;
  result.inflight_after = after.inflight;
  return result;
}

void RunThumbnailStartDispatch(const std::shared_ptr<ThumbnailShellLink>& shell, ShellState* state,
                               ShellThumbnailManager& manager) {
  if (!shell || state == nullptr || !HasDashboardSession(state)) {
    if (shell) shell->StopTimer(kShellTimerThumbnailDispatch);
    return;
  }
  if (!IsDevicePageActive(state)) {
    shell->StopTimer(kShellTimerThumbnailDispatch);
    manager.SetCardsSuspended(true);
    return;
  }
  if (IsShellMinimized(shell.get(), state)) {
    ShellLog(state->log, std::wstring(L"[thumb] start_pending_defer_window_minimized"));
    manager.SetCardsSuspended(true);
    shell->StartTimer(kShellTimerThumbnailDispatch, kThumbnailDispatchIntervalMs);
    return;
  }
  shell->StopTimer(kShellTimerThumbnailDispatch);

  ShellThumbnailDispatchContext context;
  context.api_base_url = state->prefs.api_base_url;
  context.session_token = state->runtime->session_token;
  context.transport_mode = NormalizeTransportMode(state->prefs.transport_mode);
  context.log = state->log;
  context.runtime_pool = manager.runtime_pool;
  context.dispatch_signal = manager.dispatch_signal;
  context.shell = shell;
  const std::uint64_t maximum = manager.max_concurrent_starts;
  const ShellThumbnailDispatchResult result =
      LaunchPendingThumbnailStarts(state->account.devices, manager, maximum, context);

  const std::uint64_t budget = result.inflight_before >= maximum ? 0 : maximum - result.inflight_before;
  ShellLog(state->log, L"[thumb-scheduler] dispatch_begin pending=" + std::to_wstring(result.pending_before) +
                           L" inflight=" + std::to_wstring(result.inflight_before) + L" launch_budget=" +
                           std::to_wstring(budget) + L" max_concurrent=" + std::to_wstring(maximum));
  // With a place free and a start still pending, that start waits for its
  // session to end or for its restart delay: nothing else would wake the
  // scheduler for it.
  const bool reschedule = result.inflight_after < maximum && result.any_pending_after;
  ShellLog(state->log, std::wstring(L"[thumb-scheduler] dispatch_end pending=") +
                           (result.any_pending_after ? L"1" : L"0") + L" inflight=" +
                           std::to_wstring(result.inflight_after) + L" reschedule=" + (reschedule ? L"1" : L"0"));
  if (!reschedule) return;
  // A restart delay is waited out in one tick, not polled.
  std::int64_t interval = kThumbnailDispatchIntervalMs;
  if (!result.any_waiting_on_session && result.next_due_in_ms > interval && result.next_due_in_ms < kThumbnailRestartDelayMaxS * 1000 + 1000) {
    interval = result.next_due_in_ms;
  }
  shell->StartTimer(kShellTimerThumbnailDispatch, static_cast<int>(interval));
}

}  // namespace velmora::app
