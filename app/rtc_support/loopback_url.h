#pragma once
// Whether a URL names this machine: the local stand-in of the service and
// its edge can only be reached over loopback, which the WebRTC engine
// ignores unless the runtime is told to gather there.

#include <string>

namespace velmora::app {

// True for a host of 127.x.x.x, [::1] or localhost after "scheme://".
bool IsLoopbackUrl(const std::string& url);

}  // namespace velmora::app
