#include "signaling/transport.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace velmora {
namespace {

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(int socket) : socket_(socket) {}
  ~PlainTransport() override { Close(); }
  PlainTransport(const PlainTransport&) = delete;
  PlainTransport& operator=(const PlainTransport&) = delete;

  void WriteAll(std::string_view bytes) override {
    if (socket_ < 0) {
      throw std::runtime_error(FormatSocketError("send", EBADF));
    }
    SendAll(socket_, bytes);
  }

  std::string ReadSome() override {
    if (socket_ < 0 || peer_closed_) {
      return {};
    }
    char buffer[kTransportReadSize];
    const ssize_t received = ::recv(socket_, buffer, sizeof buffer, 0);
    if (received > 0) {
      return std::string(buffer, static_cast<std::size_t>(received));
    }
    if (received == 0) {
      peer_closed_ = true;
      return {};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      return {};
    }
    throw std::runtime_error(FormatSocketError("recv", errno));
  }

  bool WaitReadable(std::chrono::milliseconds timeout, int wake_fd) override {
    return socket_ >= 0 && (peer_closed_ || WaitSocketReadable(socket_, wake_fd, timeout));
  }

  bool PeerClosed() const override { return peer_closed_; }

  void Close() override {
    if (socket_ >= 0) {
      ::close(socket_);
      socket_ = -1;
    }
  }

 private:
  int socket_;
  bool peer_closed_ = false;
};

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head != nullptr) {
      ::freeaddrinfo(head);
    }
  }
};

}  // namespace

std::string FormatSocketError(const std::string& name, int error_number) {
  return name + " failed with socket error " + std::to_string(error_number);
}

int ConnectTcpSocket(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddressList addresses;
  const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses.head);
  if (resolved != 0) {
    throw std::runtime_error("getaddrinfo failed with error " + std::to_string(resolved));
  }
  int last_error = ECONNREFUSED;
  for (addrinfo* address = addresses.head; address != nullptr; address = address->ai_next) {
    const int socket = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (socket < 0) {
      last_error = errno;
      continue;
    }
    // On Linux the send time-out also bounds connect().
    SetSocketTimeouts(socket, timeout);
    if (::connect(socket, address->ai_addr, address->ai_addrlen) == 0) {
      return socket;
    }
    last_error = errno;
    ::close(socket);
  }
  throw std::runtime_error(FormatSocketError("connect", last_error));
}

bool WaitSocketReadable(int socket, int wake_fd, std::chrono::milliseconds timeout) {
  pollfd wanted[2] = {{socket, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int ready = ::poll(wanted, wake_fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
  return ready > 0 && wanted[1].revents == 0 && wanted[0].revents != 0;
}

void SetSocketTimeouts(int socket, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  (void)::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = bytes.size() < kSocketSendPiece ? bytes.size() : kSocketSendPiece;
    const ssize_t sent = ::send(socket, bytes.data(), piece, MSG_NOSIGNAL);
    if (sent == 0) {
      throw std::runtime_error("socket send returned 0");
    }
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error(FormatSocketError("send", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::unique_ptr<Transport> MakePlainTransport(int socket) { return std::make_unique<PlainTransport>(socket); }

}  // namespace velmora
