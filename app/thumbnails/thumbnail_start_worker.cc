#include "app/thumbnails/thumbnail_start_worker.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "base/text_conversion.h"
#include "app/thumbnails/thumbnail_run_support.h"
#include "app/thumbnails/thumbnail_shell_link.h"

namespace velmora::app {
namespace {

using Clock = std::chrono::steady_clock;

// What a releasing callback needs: the slot's start bookkeeping, the wake-up
// of the scheduler and the log.
struct ReleaseBundle {
  std::shared_ptr<ShellThumbnailSlotStartState> start_state;
  std::int64_t generation = 0;
  std::shared_ptr<ShellThumbnailStartDispatchSignal> dispatch_signal;
  std::shared_ptr<ThumbnailShellLink> shell;
  std::shared_ptr<ShellLogState> log;
  std::int64_t device_id = 0;

  bool Current() const { return start_state && start_state->start_generation.load() == generation; }
  void Signal() const {
    if (dispatch_signal) dispatch_signal->Signal(shell.get());
  }
  // Gives the slot's place in the start budget back, once: of several
  // releasing paths exactly one wins the exchange and signals.
  void Release(const std::wstring& reason) const {
    if (!Current()) return;
    if (!start_state->start_inflight.exchange(false)) return;
    start_state->start_pending.store(false);
    ShellLog(log, L"[thumb] start_inflight_release device_id=" + std::to_wstring(device_id) + L" reason=" + reason);
    Signal();
  }
  // Asks for the start again after the next wait of the restart series,
  // unless the start was cancelled or relaunched meanwhile.
  void Restart(const std::wstring& reason) const {
    if (!start_state) return;
    std::int32_t delay = 0;
    {
      std::lock_guard lock(start_state->mutex);
      if (!Current()) return;
      delay = ScheduleThumbnailRestart(*start_state);
    }
    ShellLog(log, L"[thumb] start_restart_scheduled device_id=" + std::to_wstring(device_id) + L" delay_s=" +
                      std::to_wstring(delay) + L" reason=" + reason);
    Signal();
  }
};


ReleaseBundle BundleOf(const ShellThumbnailStartWorkerArgs& args) {
  return ReleaseBundle{args.start_state, args.start_generation, args.dispatch_signal, args.shell, args.log,
                       args.device_id};
}

}  // namespace

std::int32_t NormalizeThumbnailRotation(std::int32_t degrees) {
  std::int32_t r = degrees % 360;
  if (r < 0) r += 360;
  return r;
}

ShellThumbnailSessionCallbacks BuildThumbnailStartCallbacks(const ShellThumbnailStartWorkerArgs& args,
                                                           Clock::time_point start_time) {
  const ReleaseBundle bundle = BundleOf(args);
  ShellThumbnailSessionCallbacks callbacks;

  callbacks.on_offer_ready = [bundle](bool has_offer) {
    if (!bundle.Current()) return;
    if (!bundle.start_state->start_inflight.exchange(false)) return;
    // Without an offer the start is asked for again.
    bundle.start_state->start_pending.store(!has_offer);
    ShellLog(bundle.log, L"[thumb] start_inflight_release device_id=" + std::to_wstring(bundle.device_id) +
                             L" reason=offer_ready has_offer=" + Flag01(has_offer));
    bundle.Signal();
  };

  callbacks.on_first_frame = [bundle, start_time] {
    const auto startup_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_time);
    ShellLog(bundle.log, L"[thumb] first_frame device_id=" + std::to_wstring(bundle.device_id) +
                             L" startup_ms=" + std::to_wstring(startup_ms.count()));
    if (!bundle.Current()) return;
    bundle.start_state->restart_delay_s.store(0);
    bundle.Release(L"first_frame");
  };

  callbacks.on_run_end = [bundle](bool has_offer, bool saw_first_frame, bool stop_requested) {
    const std::wstring facts = L" has_offer=" + Flag01(has_offer) + L" saw_first_frame=" + Flag01(saw_first_frame) +
                               L" stop_requested=" + Flag01(stop_requested);
    bundle.Release(L"run_end" + facts);
    // A run nobody stopped ended by itself: its card would stay dark.
    if (!stop_requested) bundle.Restart(L"run_end" + facts);
  };

  callbacks.on_frame = [card = args.card, shell = args.shell, frame_state = args.frame_state,
                        start_state = args.start_state,
                        generation = args.start_generation](vykrtc::DecodedVideoFrame frame) {
    if (!frame_state || !start_state || start_state->start_generation.load() != generation) return;
    const std::int32_t rotation = NormalizeThumbnailRotation(frame.rotation);
    const bool quarter = rotation == 90 || rotation == 270;
    const std::int32_t shown_width = quarter ? frame.height : frame.width;
    const std::int32_t shown_height = quarter ? frame.width : frame.height;
    const std::int32_t landscape = shown_height < shown_width ? 1 : 0;
    bool changed = frame_state->frame_width.exchange(frame.width) != frame.width;
    changed = (frame_state->frame_height.exchange(frame.height) != frame.height) || changed;
    changed = (frame_state->frame_rotation.exchange(rotation) != rotation) || changed;
    changed = (frame_state->landscape.exchange(landscape) != landscape) || changed;
    if (auto target = card.lock()) {
      if (start_state->start_generation.load() != generation) return;
      target->SubmitFrame(std::move(frame));
    }
    if (changed && shell && start_state->start_generation.load() == generation) shell->PostGeometryChanged();
  };

  callbacks.on_log = [log = args.log](std::wstring line) {
    if (log && !line.empty()) ShellLog(log, line);
  };
  return callbacks;
}

void RunShellThumbnailStartWorker(ShellThumbnailStartWorkerArgs args) {
  const std::shared_ptr<ShellThumbnailSlotStartState> start_state = args.start_state;
  const ReleaseBundle bundle = BundleOf(args);
  if (!start_state || !bundle.Current()) return;

  std::unique_lock<std::mutex> lock(start_state->mutex, std::defer_lock);
  try {
    ShellThumbnailSessionConfig config;
    config.api_base_url = args.api_base_url;
    config.user_token = args.user_token;
    config.transport_mode = args.transport_mode.empty() ? "direct" : args.transport_mode;
    if (!bundle.Current()) {
      bundle.Signal();
      return;
    }
    const Clock::time_point start_time = Clock::now();
    // The runtime is obtained before the start state's mutex: creating it can
    // take long, and a cancellation on the user-interface thread waits for
    // that mutex.
    if (args.runtime_pool) config.shared_runtime = args.runtime_pool->AcquireRuntime(args.log, config.transport_mode);
    lock.lock();
    if (!bundle.Current()) {
      lock.unlock();
      bundle.Signal();
      return;
    }
    config.use_pro_token = false;
    config.device_id = args.device_id;
    ShellLog(args.log, L"[thumb] start device_id=" + std::to_wstring(args.device_id) + L" cloud_no=" + args.cloud_no +
                           L" async=1");
    bool started = false;
    {
      // The start stops and joins the session's previous run, whose last act
      // takes the start state's mutex: it is made under a claim instead.
      const ThumbnailStartClaim claim(*start_state, lock);
      if (args.session) started = args.session->Start(std::move(config), BuildThumbnailStartCallbacks(args, start_time));
    }
    if (started) return;
    ShellLog(args.log, L"[thumb] start_failed device_id=" + std::to_wstring(args.device_id));
    bundle.Restart(L"start_failed");
  } catch (const std::exception& error) {
    if (lock.owns_lock()) lock.unlock();
    ShellLog(args.log, L"[thumb] start_worker_exception device_id=" + std::to_wstring(args.device_id) + L" error=" +
                           Utf8ToWide(error.what()));
    // Left idle, the slot would wait for some later relayout to ask again.
    bundle.Restart(L"start_worker_exception");
  } catch (...) {
    if (lock.owns_lock()) lock.unlock();
    ShellLog(args.log, L"[thumb] start_worker_unknown_exception device_id=" + std::to_wstring(args.device_id));
    bundle.Restart(L"start_worker_exception");
  }
}

void StartShellThumbnailSessionWorker(ShellThumbnailStartWorkerArgs args) {
  std::thread(RunShellThumbnailStartWorker, std::move(args)).detach();
}

}  // namespace velmora::app
