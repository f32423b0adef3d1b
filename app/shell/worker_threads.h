#pragma once
// Starting the shell's detached worker threads. A start can fail (the
// system refuses a thread); callers then undo what they set up for the
// worker instead of waiting for a result that never comes.

#include <functional>

namespace velmora::app {

using ThreadStarter = std::function<bool(std::function<void()> body)>;

// Runs `body` on a new detached thread; false when no thread could be made.
bool StartDetachedThread(std::function<void()> body);

}  // namespace velmora::app
