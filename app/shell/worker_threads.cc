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

WorkerResultCheck CheckWorkerResult(const ShellRuntimeState& runtime, bool& busy, std::uint64_t& request_id,
                                    std::uint64_t result_request_id, std::uint64_t result_generation) {
  WorkerResultCheck check;
  check.matched = result_request_id == request_id;
  if (check.matched) {
    busy = false;
    request_id = 0;
  }
  check.adopt = check.matched && !runtime.exit_in_progress && !runtime.logout_in_progress &&
                result_generation == runtime.session_generation;
  return check;
}

}  // namespace velmora::app
