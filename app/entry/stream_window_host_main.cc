// The stream window host role: one device in a window of its own.

#include "app/entry/roles.h"
#include "app/stream_window_host/host_arguments.h"
#include "app/stream_window_host/host_startup.h"

namespace velmora::app {

int StreamWindowHostMain(int argc, char** argv) {
  const stream_window_host::HostArguments args = stream_window_host::ParseHostArguments(argc, argv);
  return stream_window_host::RunStreamWindowHost(args, argc, argv);
}

}  // namespace velmora::app
