#include "app/thumbnails/thumbnail_shutdown.h"

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "app/shell_state/shell_state.h"
#include "app/thumbnails/thumbnail_manager.h"
#include "app/thumbnails/thumbnail_run_support.h"
#include "app/thumbnails/thumbnail_shell_link.h"

namespace velmora::app {
namespace {

using Clock = std::chrono::steady_clock;


std::wstring Of(std::size_t index, std::size_t count) {
  return std::to_wstring(index) + L"/" + std::to_wstring(count);
}

bool Ready(const std::shared_ptr<ThumbnailSession>& session) {
  return !session || !session->IsRunning() || session->IsAwaitingDeferredClose();
}

// One shutdown ended. True when none is left; only then are the shell's
// fields cleared, since they may describe a later shutdown still running.
bool CountShutdownEnded(ShellState* state) {
  if (state == nullptr || !state->runtime) return true;
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.thumbnail_shutdowns_running > 0) --runtime.thumbnail_shutdowns_running;
  return runtime.thumbnail_shutdowns_running == 0;
}

// The shutdown whose context is current (or that had none) ended.
bool EndShutdown(ShellState* state, bool was_current) {
  if (state == nullptr || !state->runtime) return true;
  if (was_current) state->runtime->thumbnail_shutdown = nullptr;
  if (!CountShutdownEnded(state)) return false;
  state->runtime->thumbnail_shutdown_pending = false;
  state->runtime->thumbnail_shutdown = nullptr;
  state->runtime->thumbnail_shutdown_generation = 0;
  return true;
}

// Polls `done` every `slice` until it holds or `bound` has passed.
template <typename Done>
bool PollUntil(Done done, std::chrono::milliseconds slice, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(slice);
  }
  return true;
}

}  // namespace

std::unique_ptr<ShellThumbnailShutdownContext> CreateThumbnailShutdownContext(ShellThumbnailManager& manager,
                                                                              std::uint64_t session_generation) {
  auto context = std::make_unique<ShellThumbnailShutdownContext>();
  context->session_generation = session_generation;
  context->reaper = manager.reaper;
  context->runtime_pool = manager.runtime_pool;
  const std::size_t count = manager.device_slots.size();
  context->cards.reserve(count);
  context->sessions.reserve(count);
  context->session_device_ids.reserve(count);
  context->close_futures.reserve(count);
  ShellLog(manager.log, L"[thumb-exit] begin slot_count=" + std::to_wstring(count));

  for (auto& [id, slot] : manager.device_slots) {
    if (!slot || !slot->session) continue;
    CancelThumbnailSlotStart(slot->start_state);
    slot->session->RequestStopAsync(true);
  }
  for (auto& [id, slot] : manager.device_slots) {
    if (!slot) continue;
    const bool running = slot->session && slot->session->IsRunning();
    const bool pending = slot->start_state && slot->start_state->start_pending.load();
    const bool inflight = slot->start_state && slot->start_state->start_inflight.load();
    ShellLog(manager.log, L"[thumb-exit] request_stop device_id=" + std::to_wstring(id) + L" running=" + Flag01(running) +
                              L" start_pending=" + Flag01(pending) + L" start_inflight=" + Flag01(inflight));
    if (slot->card) {
      slot->card->Shutdown(false);
      context->cards.emplace_back(id, std::move(slot->card));
    }
    if (slot->session) {
      context->session_device_ids.push_back(id);
      context->sessions.push_back(std::move(slot->session));
    }
  }
  manager.device_slots.clear();
  return context;
}

void StartThumbnailShutdownWait(std::unique_ptr<ShellThumbnailShutdownContext> context,
                                std::shared_ptr<ThumbnailShellLink> shell, std::shared_ptr<ShellLogState> log,
                                ThumbnailShutdownBounds bounds) {
  if (!context) return;
  std::thread([context = std::move(context), shell = std::move(shell), log = std::move(log), bounds]() mutable {
    RunThumbnailShutdownWait(std::move(context), shell, log, bounds);
  }).detach();
}

void RunThumbnailShutdownWait(std::unique_ptr<ShellThumbnailShutdownContext> context,
                              const std::shared_ptr<ThumbnailShellLink>& shell,
                              const std::shared_ptr<ShellLogState>& log, const ThumbnailShutdownBounds& bounds) {
  const std::size_t count = context->sessions.size();
  ShellLog(log, L"[thumb-exit] wait_sessions_begin count=" + std::to_wstring(count));
  const auto wait_start = Clock::now();
  const auto deadline = wait_start + bounds.total;
  // A step's own bound, cut to what is left of the whole.
  const auto within = [deadline](std::chrono::milliseconds bound) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), bound);
  };
  std::size_t sessions_left = 0, closes_left = 0;

  const auto drain_start = Clock::now();
  const auto drain_end = drain_start + within(bounds.drain);
  std::size_t ready = 0;
  for (;;) {
    ready = 0;
    for (const auto& session : context->sessions) ready += Ready(session) ? 1 : 0;
    if (ready == count || Clock::now() >= drain_end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ShellLog(log, L"[thumb-exit] drain_wait_end ready=" + Of(ready, count) + L" elapsed_ms=" + ElapsedMsSince(drain_start));

  ShellLog(log, L"[thumb-exit] session_stop_begin count=" + std::to_wstring(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t device_id = i < context->session_device_ids.size() ? context->session_device_ids[i] : 0;
    const std::wstring where = L" index=" + Of(i + 1, count) + L" device_id=" + std::to_wstring(device_id);
    std::shared_ptr<ThumbnailSession>& session = context->sessions[i];
    ShellLog(log, L"[thumb-exit] session_stop_step" + where + L" ready=" + Flag01(Ready(session)));
    if (session) {
      bool stopped = true;
      if (session->IsRunning()) {
        session->PermitDeferredClose();
        const auto start = Clock::now();
        stopped = PollUntil([&session] { return !session->IsRunning(); }, std::chrono::milliseconds(5),
                            within(bounds.session_stop));
        sessions_left += stopped ? 0 : 1;
        ShellLog(log, (stopped ? L"[thumb-exit] session_stop_wait_end" : L"[thumb-exit] session_stop_wait_timeout") +
                          where + L" elapsed_ms=" + ElapsedMsSince(start));
      }
      std::shared_future<void> closed = session->TakeCloseFuture();
      if (closed.valid()) context->close_futures.emplace_back(device_id, std::move(closed));
      if (stopped || !context->reaper) {
        session.reset();
      } else {
        // A run that outlives its bound must not be joined here: its last
        // reference goes where the stop may take as long as it needs.
        context->reaper->Release(std::move(session));
      }
    }
    ShellLog(log, L"[thumb-exit] session_stop_step_end" + where);
  }
  ShellLog(log, L"[thumb-exit] session_stop_end count=" + std::to_wstring(count));

  const std::size_t futures = context->close_futures.size();
  ShellLog(log, L"[thumb-exit] close_future_wait_begin count=" + std::to_wstring(futures));
  const auto close_start = Clock::now();
  for (std::size_t j = 0; j < futures; ++j) {
    const auto& [device_id, closed] = context->close_futures[j];
    if (!closed.valid()) continue;
    const std::wstring where = L" index=" + Of(j + 1, futures) + L" device_id=" + std::to_wstring(device_id);
    ShellLog(log, L"[thumb-exit] close_future_wait_step_begin" + where);
    const auto start = Clock::now();
    const bool done = closed.wait_for(within(bounds.close_future)) == std::future_status::ready;
    closes_left += done ? 0 : 1;
    ShellLog(log, (done ? L"[thumb-exit] close_future_wait_step_end" : L"[thumb-exit] close_future_wait_step_timeout") +
                      where + L" elapsed_ms=" + ElapsedMsSince(start));
  }
  ShellLog(log, L"[thumb-exit] close_future_wait_end count=" + std::to_wstring(futures) + L" elapsed_ms=" +
                    ElapsedMsSince(close_start));
  if (context->reaper && !context->reaper->WaitIdle(within(bounds.reaper))) {
    ShellLog(log, L"[thumb-exit] released_sessions_wait_timeout pending=" +
                      std::to_wstring(context->reaper->pending()));
  }

  // Taking the runtime waits for a start that is making it, and its last
  // release tears the media engine down: both on a thread of their own,
  // awaited only within what is left of the bound. A close still running
  // keeps its own reference; the runtime then goes with that close.
  auto released = std::make_shared<std::promise<bool>>();
  std::future<bool> had_runtime = released->get_future();
  std::thread([runtime = std::move(context->runtime), pool = std::move(context->runtime_pool), released]() mutable {
    if (!runtime && pool) runtime = pool->TakeRuntime();
    const bool had = runtime != nullptr;
    runtime.reset();
    released->set_value(had);
  }).detach();
  const bool runtime_done = had_runtime.wait_for(within(bounds.total)) == std::future_status::ready;
  ShellLog(log, L"[thumb-exit] runtime_reset_begin has_runtime=" + (runtime_done ? Flag01(had_runtime.get()) : L"1"));
  if (!runtime_done) ShellLog(log, std::wstring(L"[thumb-exit] runtime_reset_offloaded"));
  ShellLog(log, std::wstring(L"[thumb-exit] runtime_reset_end"));
  if (sessions_left + closes_left > 0 || !runtime_done) {
    ShellLog(log, L"[thumb-exit] bound_reached bound_ms=" + std::to_wstring(bounds.total.count()) +
                      L" sessions_left=" + std::to_wstring(sessions_left) + L" closes_left=" +
                      std::to_wstring(closes_left) + L" runtime_left=" + Flag01(!runtime_done) + L" elapsed_ms=" +
                      ElapsedMsSince(wait_start));
  }

  const std::size_t cards = context->cards.size();
  ShellLog(log, L"[thumb-exit] wait_sessions_end cards=" + std::to_wstring(cards) + L" window_valid=" +
                    Flag01(shell && shell->WindowAlive()));
  if (shell && shell->WindowAlive()) {
    context = shell->PostShutdownDone(std::move(context));
    if (!context) return;
  }
  ShellLog(log, L"[thumb-exit] window_gone_before_finalize cards=" + std::to_wstring(cards) +
                    L" action=local_reset");
  for (auto& [device_id, card] : context->cards) {
    if (!card) continue;
    card->ResetPresenter();
    card.reset();
  }
  context.reset();
}

bool AcceptThumbnailShutdownContext(ThumbnailShellLink* shell, ShellState* state,
                                    std::unique_ptr<ShellThumbnailShutdownContext> context) {
  if (!context) {
    if (state != nullptr) {
      ShellLog(state->log, std::wstring(L"[thumb-exit] finalize null context"));
      return EndShutdown(state, false);
    }
    return true;
  }
  if (state == nullptr || !state->runtime) return true;  // the cards go with the context
  ShellLog(state->log, L"[thumb-exit] finalize cards=" + std::to_wstring(context->cards.size()) + L" generation=" +
                           std::to_wstring(context->session_generation));
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.thumbnail_shutdown != nullptr && runtime.thumbnail_shutdown != context.get()) {
    // Destroyed at once; the current one still runs and ends the count.
    context.reset();
    return CountShutdownEnded(state);
  }
  if (context->cards.empty()) {
    const bool was_current = runtime.thumbnail_shutdown == context.get();
    context.reset();
    return EndShutdown(state, was_current);
  }
  runtime.thumbnail_shutdown = context.release();
  if (shell != nullptr) shell->StartTimer(kShellTimerThumbnailDestroyStep, kThumbnailDestroyStepIntervalMs);
  return false;
}

bool DestroyNextShutdownCard(ThumbnailShellLink* shell, ShellState* state) {
  ShellThumbnailShutdownContext* context =
      state != nullptr && state->runtime ? state->runtime->thumbnail_shutdown : nullptr;
  if (context == nullptr) {
    if (shell != nullptr) shell->StopTimer(kShellTimerThumbnailDestroyStep);
    return true;
  }
  const std::size_t count = context->cards.size();
  if (context->next_card_index < count) {
    auto& [device_id, card] = context->cards[context->next_card_index++];
    ShellLog(state->log, L"[thumb-exit] destroy_step index=" + Of(context->next_card_index, count) +
                             L" device_id=" + std::to_wstring(device_id));
    if (card) {
      card->Destroy();
      card.reset();
    }
    if (context->next_card_index < count) return false;
  }
  if (shell != nullptr) shell->StopTimer(kShellTimerThumbnailDestroyStep);
  delete context;
  ShellLog(state->log, std::wstring(L"[thumb-exit] destroy_complete"));
  return EndShutdown(state, true);
}

}  // namespace velmora::app
