#include "platform/thread_event.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace velmora::platform {

ThreadEvent::ThreadEvent(Mode mode)
    : mode_(mode), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ThreadEvent::Set() {
  const uint64_t one = 1;
  // A full counter already reads as set, so a refused write loses nothing.
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void ThreadEvent::Reset() {
  uint64_t value = 0;
  while (::read(fd_.get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool ThreadEvent::TryConsume() {
  if (mode_ == Mode::kAutoReset) {
    uint64_t value = 0;
    for (;;) {
      if (::read(fd_.get(), &value, sizeof value) == sizeof value) return true;
      if (errno != EINTR) return false;
    }
  }
  pollfd entry{fd_.get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

int WaitForAnyEvent(std::initializer_list<ThreadEvent*> events) {
  std::vector<pollfd> entries;
  std::vector<int> indexes;
  int index = 0;
  for (ThreadEvent* event : events) {
    if (event != nullptr) {
      if (!event->valid()) return -1;
      entries.push_back(pollfd{event->fd(), POLLIN, 0});
      indexes.push_back(index);
    }
    ++index;
  }
  if (entries.empty()) return -1;
  for (;;) {
    const int ready = ::poll(entries.data(), entries.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if ((entries[i].revents & (POLLERR | POLLNVAL)) != 0) return -1;
      if ((entries[i].revents & POLLIN) == 0) continue;
      // Another waiter may have consumed an auto-reset event between the
      // poll and here: then it does not count and the wait goes on.
      ThreadEvent* event = *(events.begin() + indexes[i]);
      if (event->TryConsume()) return indexes[i];
    }
  }
}

}  // namespace velmora::platform
