#pragma once
// Starting the shell's detached worker threads. A start can fail (the
// system refuses a thread); callers then undo what they set up for the
// worker instead of waiting for a result that never comes.

#include <cstdint>
#include <functional>

namespace velmora::app {

struct ShellRuntimeState;

using ThreadStarter = std::function<bool(std::function<void()> body)>;

// Runs `body` on a new detached thread; false when no thread could be made.
bool StartDetachedThread(std::function<void()> body);

// A worker's result as the window receives it: the running request's own
// result frees its busy flag and id whatever follows; it is used only when
// neither the exit nor a sign-out runs and no sign-in or sign-out has
// happened since it started.
struct WorkerResultCheck {
  bool matched = false;
  bool adopt = false;
};
WorkerResultCheck CheckWorkerResult(const ShellRuntimeState& runtime, bool& busy, std::uint64_t& request_id,
                                    std::uint64_t result_request_id, std::uint64_t result_generation);

}  // namespace velmora::app
