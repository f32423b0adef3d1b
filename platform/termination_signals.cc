#include "platform/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>

namespace velmora::platform {
namespace {

sigset_t TerminationSet() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  const sigset_t set = TerminationSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

UniqueFd OpenTerminationSignalFd() {
  // Blocked again on this thread, so a caller whose main skipped the early
  // block still receives the signals here rather than by their default action.
  BlockTerminationSignals();
  const sigset_t set = TerminationSet();
  return UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

void DrainTerminationSignals(int fd) {
  signalfd_siginfo info{};
  while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
}

}  // namespace velmora::platform
