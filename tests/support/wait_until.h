#pragma once
// Polls a condition until it holds or the time is up: tests wait for what
// other threads and processes do with generous bounds, never with sleeps.

#include <chrono>
#include <functional>
#include <thread>

namespace velmora::testing {

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace velmora::testing
