#pragma once
// A stream window host from its parsed command line to the end of its
// process: state, presenter, window, the wait for a previous host's cleanup,
// the controller start, group control, the event loop and the shutdown.

#include "app/stream_window_host/host_arguments.h"

namespace velmora::app::stream_window_host {

// 1 when no window can be made; 0 otherwise. A window closed by the user,
// the shell or the host itself ends the process right after the handshake.
int RunStreamWindowHost(const HostArguments& args, int argc, char** argv);

}  // namespace velmora::app::stream_window_host
