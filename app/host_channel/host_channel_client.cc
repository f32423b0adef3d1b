#include "app/host_channel/host_channel_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/host_channel/host_channel_endpoint.h"
#include "app/host_channel/host_channel_socket.h"

namespace velmora::app {
namespace {

platform::UniqueFd ConnectToOwnShell(std::string_view name) {
  const auto path = HostChannelSocketPath(name);
  if (!path) return {};
  platform::UniqueFd fd = host_channel_detail::ConnectTo(*path);
  if (!fd) return {};
  const auto peer = host_channel_detail::PeerOf(fd.get());
  if (!peer || peer->uid != ::geteuid()) return {};
  return fd;
}

// send(2) without SIGPIPE: a shell that went away must not end the host.
bool SendWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

}  // namespace

bool SendHostChannelMessage(std::string_view name, const HostChannelMessage& message) {
  const platform::UniqueFd fd = ConnectToOwnShell(name);
  return fd && SendWhole(fd.get(), FormatHostChannelLine(message));
}

bool IsHostChannelListening(std::string_view name) { return static_cast<bool>(ConnectToOwnShell(name)); }

}  // namespace velmora::app
