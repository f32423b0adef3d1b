#include "tools/local_service/edge/socket_receipt.h"

// The kernel's own tcp_info (the C library's lacks the byte counts); kept
// out of any file that includes <netinet/tcp.h>, which clashes with it.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/unique_fd.h"

namespace velmora::local_service {
namespace {

constexpr unsigned kTcpEstablished = 1;  // the kernel's TCP_ESTABLISHED state

// Whether the kernel's reply of `size` bytes reaches as far as `field`.
template <typename Info, typename Field>
bool Holds(std::size_t size, const Info& info, const Field& field) {
  return size >= static_cast<std::size_t>(reinterpret_cast<const char*>(&field) -
                                          reinterpret_cast<const char*>(&info)) +
                     sizeof field;
}

// An IPv4 address inside an IPv6 one ("::ffff:a.b.c.d") as the IPv4 socket
// address the other end uses.
sockaddr_storage Unmapped(const sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return address;
  const auto& six = reinterpret_cast<const sockaddr_in6&>(address);
  if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return address;
  sockaddr_storage four{};
  auto& out = reinterpret_cast<sockaddr_in&>(four);
  out.sin_family = AF_INET;
  out.sin_port = six.sin6_port;
  std::memcpy(&out.sin_addr, &six.sin6_addr.s6_addr[12], 4);
  return four;
}

bool IsLoopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
  }
  return address.ss_family == AF_INET6 &&
         IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

void Fill(const sockaddr_storage& address, __be16* port, __be32* words) {
  if (address.ss_family == AF_INET) {
    const auto& four = reinterpret_cast<const sockaddr_in&>(address);
    *port = four.sin_port;
    std::memcpy(words, &four.sin_addr, 4);
  } else {
    const auto& six = reinterpret_cast<const sockaddr_in6&>(address);
    *port = six.sin6_port;
    std::memcpy(words, &six.sin6_addr, 16);
  }
}

enum class PeerLookup { kFound, kGone, kUnknown };

// The client's socket of this connection, looked up by its address pair
// through sock_diag.
PeerLookup ReadPeer(const sockaddr_storage& client, const sockaddr_storage& server, EdgeReceipt* receipt) {
  platform::UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink) return PeerLookup::kUnknown;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<__u8>(client.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  message.request.idiag_states = ~0u;
  Fill(client, &message.request.id.idiag_sport, message.request.id.idiag_src);
  Fill(server, &message.request.id.idiag_dport, message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return PeerLookup::kUnknown;
  }
  alignas(nlmsghdr) char reply[8192];
  const ssize_t length = ::recv(netlink.get(), reply, sizeof reply, 0);
  if (length <= 0) return PeerLookup::kUnknown;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(length))) return PeerLookup::kUnknown;
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    return error->error == -ENOENT ? PeerLookup::kGone : PeerLookup::kUnknown;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return PeerLookup::kUnknown;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  int rest = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *found));
  for (auto* attribute = reinterpret_cast<const rtattr*>(found + 1); RTA_OK(attribute, rest);
       attribute = RTA_NEXT(attribute, rest)) {
    if (attribute->rta_type != INET_DIAG_INFO) continue;
    tcp_info info{};
    const std::size_t size = std::min<std::size_t>(RTA_PAYLOAD(attribute), sizeof info);
    std::memcpy(&info, RTA_DATA(attribute), size);
    if (!Holds(size, info, info.tcpi_bytes_retrans)) return PeerLookup::kUnknown;
    // Written by the client: sent once, plus what waits to be sent.
    receipt->bytes = info.tcpi_bytes_sent - info.tcpi_bytes_retrans + info.tcpi_notsent_bytes;
    receipt->shut = found->idiag_state != kTcpEstablished;
    return PeerLookup::kFound;
  }
  return PeerLookup::kUnknown;
}

std::optional<EdgeReceipt> ReadOwn(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      !Holds(size, info, info.tcpi_bytes_received)) {
    return std::nullopt;
  }
  // Anything but established: the client's FIN came, or the socket was reset.
  return EdgeReceipt{info.tcpi_bytes_received, info.tcpi_state != kTcpEstablished};
}

}  // namespace

std::optional<EdgeReceipt> ReadSocketReceipt(int socket) {
  if (socket < 0) return std::nullopt;
  sockaddr_storage server{};
  sockaddr_storage client{};
  socklen_t server_size = sizeof server;
  socklen_t client_size = sizeof client;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&server), &server_size) == 0 &&
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&client), &client_size) == 0) {
    client = Unmapped(client);
    server = Unmapped(server);
    if (IsLoopback(client) && client.ss_family == server.ss_family) {
      EdgeReceipt receipt;
      switch (ReadPeer(client, server, &receipt)) {
        case PeerLookup::kFound:
          return receipt;
        case PeerLookup::kGone: {
          // The client's socket is gone, closed for good.
          std::optional<EdgeReceipt> own = ReadOwn(socket);
          if (own) own->shut = true;
          return own;
        }
        case PeerLookup::kUnknown:
          break;
      }
    }
  }
  return ReadOwn(socket);
}

}  // namespace velmora::local_service
