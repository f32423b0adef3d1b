#pragma once
// SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C, a desktop logout) must reach a
// process's event loop as a close, never end it by their default action. A
// thread that leaves them unblocked receives them in place of the blocked
// ones, so the block must come before the first thread of the process
// exists: every later thread (GLib's D-Bus workers included) inherits it,
// and only the descriptor below sees the signals.

#include "platform/unique_fd.h"

namespace velmora::platform {

// Blocks the three signals in the calling thread. Call it first thing in a
// role's main; calling it again is harmless.
void BlockTerminationSignals();

// A non-blocking, close-on-exec signalfd for the three signals. It blocks
// them in the calling thread too (harmless when the role's main already
// did); invalid when the kernel refuses one.
UniqueFd OpenTerminationSignalFd();

// Reads every signal waiting on the descriptor, so that it is quiet again.
void DrainTerminationSignals(int fd);

}  // namespace velmora::platform
