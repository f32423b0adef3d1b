#include "app/shell/worker_threads.h"

#include <system_error>
#include <thread>

#include "app/shell_state/shell_state.h"

namespace velmora::app {

bool StartDetachedThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool WorkerTally::Start(const std::shared_ptr<WorkerTally>& tally, std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(tally->mutex_);
    ++tally->running_;
  }
  const bool started = StartDetachedThread([tally, body = std::move(body)]() mutable {
    body();
    // What the body holds (a mailbox, copies of the token) goes before the
    // worker stops counting.
    body = nullptr;
    tally->Finished();
  });
  if (!started) tally->Finished();
  return started;
}

bool WorkerTally::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, bound, [this] { return running_ == 0; });
}

void WorkerTally::Finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

WorkerResultCheck CheckWorkerResult(const ShellRuntimeState& runtime, bool& busy, std::uint64_t request_id,
                                    std::uint64_t result_request_id, std::uint64_t result_generation) {
  WorkerResultCheck check;
  // Ids only grow, so a result of an earlier session can never carry the
  // running request's id by chance; the generation check keeps that so even
  // if a request of an earlier session is still out.
  check.matched = result_request_id == request_id && result_generation == runtime.session_generation;
  if (check.matched) busy = false;
  check.adopt = check.matched && !runtime.exit_in_progress && !runtime.logout_in_progress;
  return check;
}

}  // namespace velmora::app
