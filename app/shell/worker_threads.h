#pragma once
// Starting the shell's detached worker threads. A start can fail (the
// system refuses a thread); callers then undo what they set up for the
// worker instead of waiting for a result that never comes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::app {

struct ShellRuntimeState;

using ThreadStarter = std::function<bool(std::function<void()> body)>;

// Runs `body` on a new detached thread; false when no thread could be made.
bool StartDetachedThread(std::function<void()> body);

// Counts the detached workers that still run, so that the end of the
// process can tell whether one may still be inside a transfer.
class WorkerTally {
 public:
  // Like StartDetachedThread; the worker counts from now until its body
  // has returned.
  static bool Start(const std::shared_ptr<WorkerTally>& tally, std::function<void()> body);
  // True once no worker runs; false when `bound` passed first.
  bool WaitIdle(std::chrono::milliseconds bound);

 private:
  void Finished();

  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;  // guarded by mutex_
};

// A worker's result as the window receives it: the running request's own
// result (same id, same session generation) frees its busy flag whatever
// follows; it is used only when neither the exit nor a sign-out runs.
// Request ids are never reset, so they stay unique for the whole process.
struct WorkerResultCheck {
  bool matched = false;
  bool adopt = false;
};
WorkerResultCheck CheckWorkerResult(const ShellRuntimeState& runtime, bool& busy, std::uint64_t request_id,
                                    std::uint64_t result_request_id, std::uint64_t result_generation);

}  // namespace velmora::app
