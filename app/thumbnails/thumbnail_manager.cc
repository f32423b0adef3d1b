#include "app/thumbnails/thumbnail_manager.h"

#include <utility>

#include "app/thumbnails/thumbnail_scheduler.h"
#include "app/thumbnails/thumbnail_shell_link.h"
#include "app/thumbnails/thumbnail_shutdown.h"

namespace velmora::app {

ShellThumbnailManager::ShellThumbnailManager(ThumbnailSlotFactories slot_factories, bool loopback_only)
    : runtime_pool(std::make_shared<ShellThumbnailRuntimePool>(loopback_only)),
      dispatch_signal(std::make_shared<ShellThumbnailStartDispatchSignal>()),
      reaper(std::make_shared<ThumbnailSessionReaper>()),
      factories(std::move(slot_factories)) {
  device_slots.max_load_factor(1.0f);
}

ShellThumbnailManager::~ShellThumbnailManager() {
  // Whatever slots are left lose their sessions off this thread and their
  // cards here.
  RemoveSlotsExcept({});
}

void ShellThumbnailManager::SetCardsSuspended(bool suspended) {
  for (auto& [id, slot] : device_slots) {
    if (slot && slot->card) slot->card->SetSuspended(suspended);
  }
}

void ShellThumbnailManager::DispatchPendingStarts(const std::shared_ptr<ThumbnailShellLink>& shell,
                                                  ShellState* state) {
  RunThumbnailStartDispatch(shell, state, *this);
}

void ShellThumbnailManager::ResetDispatchSignal() {
  if (dispatch_signal) dispatch_signal->Reset();
}

void ShellThumbnailManager::SignalDispatch(ThumbnailShellLink* shell) {
  if (dispatch_signal) dispatch_signal->Signal(shell);
}

bool ShellThumbnailManager::AnyLeasedStartPending() const {
  for (const auto& [id, slot] : device_slots) {
    if (slot && slot->leased && slot->start_state && slot->start_state->start_pending.load()) return true;
  }
  return false;
}

void ShellThumbnailManager::RemoveSlotsExcept(const std::unordered_set<std::int64_t>& keep) {
  for (auto it = device_slots.begin(); it != device_slots.end();) {
    if (keep.count(it->first) != 0) {
      ++it;
      continue;
    }
    ShellThumbnailSlot* slot = it->second.get();
    if (slot != nullptr) {
      CancelThumbnailSlotStart(slot->start_state);
      // Its stop joins the run thread, which may be in the middle of a
      // booking: never here on the user-interface thread.
      if (slot->session) reaper->Release(std::move(slot->session));
      if (slot->card) slot->card->Destroy();
    }
    it = device_slots.erase(it);
  }
}

bool ShellThumbnailManager::BeginShutdown(const std::shared_ptr<ThumbnailShellLink>& shell,
                                          std::uint64_t session_generation) {
  std::unique_ptr<ShellThumbnailShutdownContext> context = CreateThumbnailShutdownContext(*this, session_generation);
  StartThumbnailShutdownWait(std::move(context), shell, log);
  return true;
}

}  // namespace velmora::app
