// The stream window host role: one device in a window of its own.

#include "app/entry/roles.h"
#include "app/stream_window_host/host_arguments.h"
#include "app/stream_window_host/host_startup.h"
#include "platform/termination_signals.h"

namespace velmora::app {

int StreamWindowHostMain(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the block.
  platform::BlockTerminationSignals();
  const stream_window_host::HostArguments args = stream_window_host::ParseHostArguments(argc, argv);
  return stream_window_host::RunStreamWindowHost(args, argc, argv);
}

}  // namespace velmora::app
