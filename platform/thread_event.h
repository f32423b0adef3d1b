#pragma once
// An event that threads of one process set and wait for, on an eventfd so
// that one wait can watch several of them (and any other descriptor) at once.
// An auto-reset event is consumed by the wait that sees it; a manual-reset
// event stays set until Reset.

#include <initializer_list>

#include "platform/unique_fd.h"

namespace velmora::platform {

class ThreadEvent {
 public:
  enum class Mode { kAutoReset, kManualReset };

  explicit ThreadEvent(Mode mode);
  ThreadEvent(const ThreadEvent&) = delete;
  ThreadEvent& operator=(const ThreadEvent&) = delete;

  // False only when the kernel refused the descriptor; such an event never
  // becomes set and every wait on it fails.
  bool valid() const { return fd_.valid(); }
  Mode mode() const { return mode_; }
  int fd() const { return fd_.get(); }

  void Set();
  void Reset();
  // Looks without waiting; an auto-reset event that is set is consumed.
  bool TryConsume();

 private:
  Mode mode_;
  UniqueFd fd_;
};

// Waits without a time-out until one of the events is set and returns its
// index (the lowest one when several are set), consuming it when it is an
// auto-reset event. Null entries are skipped. Returns -1 when an event is
// invalid or the wait fails.
int WaitForAnyEvent(std::initializer_list<ThreadEvent*> events);

}  // namespace velmora::platform
