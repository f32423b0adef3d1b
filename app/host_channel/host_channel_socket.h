#pragma once
// Socket steps both ends of the host channel share.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace velmora::app::host_channel_detail {

// A connected stream socket to `path`, or an invalid one.
platform::UniqueFd ConnectTo(const std::string& path);

// The peer's credentials; nothing when the kernel will not say.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<PeerCredentials> PeerOf(int socket);

}  // namespace velmora::app::host_channel_detail
