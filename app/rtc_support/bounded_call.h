#pragma once
// Runs one blocking call (an HTTP request, a WebSocket connect) on a helper
// thread so that the caller can stop waiting for it: when a stop is
// requested, or the bound runs out, the caller goes on and the helper finishes
// the call by itself and drops its result. The work must own everything it
// uses (copies, shared pointers): it may outlive the caller.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <atomic>

namespace velmora::app {

enum class BoundedCallEnd { kDone, kStopped, kTimedOut };

template <typename T>
struct BoundedCallResult {
  BoundedCallEnd end = BoundedCallEnd::kDone;
  std::optional<T> value;  // set when end is kDone
};

// bound <= 0 waits without a time limit; stop may be null. An exception of
// the work is rethrown on the caller's thread when the call finished in time.
template <typename T>
BoundedCallResult<T> CallWithBound(std::function<T()> work, std::chrono::milliseconds bound,
                                   const std::atomic<bool>* stop) {
  struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto state = std::make_shared<State>();
  std::thread([state, work = std::move(work)]() mutable {
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value.emplace(work());
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->value = std::move(value);
    state->error = error;
    state->done = true;
    state->done_cv.notify_all();
  }).detach();

  // Stop requests are plain atomics without a wake-up, so the wait polls them.
  constexpr auto kPollSlice = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock<std::mutex> lock(state->mutex);
  BoundedCallResult<T> result;
  while (!state->done) {
    if (stop != nullptr && stop->load()) {
      result.end = BoundedCallEnd::kStopped;
      return result;
    }
    auto wake = std::chrono::steady_clock::now() + kPollSlice;
    if (bound.count() > 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.end = BoundedCallEnd::kTimedOut;
        return result;
      }
      if (deadline < wake) wake = deadline;
    }
    state->done_cv.wait_until(lock, wake);
  }
  if (state->error) std::rethrow_exception(state->error);
  result.value = std::move(state->value);
  return result;
}

}  // namespace velmora::app
