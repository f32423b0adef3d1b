#include "app/host_channel/host_channel_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/host_channel/host_channel_endpoint.h"
#include "app/host_channel/host_channel_socket.h"

namespace velmora::app {
namespace {

// A host writes one short line and closes; these bounds keep a stuck or
// chatty peer from holding the listener.
constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kMaxConnectionBytes = 64 * 1024;
constexpr auto kConnectionTime = std::chrono::seconds(2);

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

std::unique_ptr<HostChannelListener> HostChannelListener::Start(std::string name, Handler handler,
                                                                std::string* error, RejectHandler on_reject) {
  const auto path = HostChannelSocketPath(name, /*create_folder=*/true);
  if (!path) {
    SetError(error, "invalid channel name or runtime folder");
    return nullptr;
  }
  sockaddr_un address{};
  if (path->size() >= sizeof(address.sun_path)) {
    SetError(error, "socket path too long");
    return nullptr;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);

  struct stat existing {};
  if (::lstat(path->c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      SetError(error, "a file that is not a socket has the channel's name");
      return nullptr;
    }
    if (host_channel_detail::ConnectTo(*path)) {
      SetError(error, "another listener serves this name");
      return nullptr;
    }
    ::unlink(path->c_str());  // left behind by a shell that died
  }
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetError(error, std::string("bind: ") + std::strerror(errno));
    return nullptr;
  }
  if (::chmod(path->c_str(), 0600) != 0 || ::listen(socket.get(), 16) != 0) {
    SetError(error, std::string("listen: ") + std::strerror(errno));
    ::unlink(path->c_str());
    return nullptr;
  }
  return std::unique_ptr<HostChannelListener>(
      new HostChannelListener(std::move(name), *path, std::move(socket), std::move(handler), std::move(on_reject)));
}

HostChannelListener::HostChannelListener(std::string name, std::string path, platform::UniqueFd socket,
                                         Handler handler, RejectHandler on_reject)
    : name_(std::move(name)),
      path_(std::move(path)),
      socket_(std::move(socket)),
      handler_(std::move(handler)),
      on_reject_(std::move(on_reject)) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    wake_read_.Reset(wake[0]);
    wake_write_.Reset(wake[1]);
  }
  thread_ = std::thread([this] { Serve(); });
}

HostChannelListener::~HostChannelListener() {
  if (wake_write_) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  ::unlink(path_.c_str());
}

void HostChannelListener::Serve() {
  for (;;) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, wake_read_ ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (wake_read_ && fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    std::lock_guard lock(serve_mutex_);
    ServeWaitingLocked();
  }
}

void HostChannelListener::DrainPending() {
  std::lock_guard lock(serve_mutex_);
  ServeWaitingLocked();
}

void HostChannelListener::ServeWaitingLocked() {
  for (;;) {
    platform::UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;  // the listening socket does not block: nothing waits
    const auto peer = host_channel_detail::PeerOf(connection.get());
    if (!peer || peer->uid != ::geteuid()) {
      refused_.fetch_add(1);
      if (on_reject_) on_reject_("other_user", peer ? HostChannelPeer{peer->pid, peer->uid} : HostChannelPeer{});
      continue;
    }
    ServeConnection(connection.get(), HostChannelPeer{peer->pid, peer->uid});
  }
}

void HostChannelListener::ServeConnection(int connection, const HostChannelPeer& sender) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectionTime;
  std::string buffer;
  size_t total = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, wake_read_ ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wake_read_ && fds[1].revents != 0)) return;
    char chunk[1024];
    const ssize_t n = ::read(connection, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a last line without "\n" is not whole: dropped
    total += static_cast<size_t>(n);
    buffer.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      // The bound holds for a line that arrives whole in one read too.
      if (end > kMaxLineBytes) break;
      const auto message = ParseHostChannelLine(std::string_view(buffer).substr(0, end));
      buffer.erase(0, end + 1);
      if (message && handler_) handler_(*message, sender);
      if (!message && on_reject_) on_reject_("malformed", sender);
    }
    // `end` is the over-long line's end, or npos when the rest waits for more.
    const size_t line_bytes = std::min(buffer.size(), end);
    if (line_bytes > kMaxLineBytes || total > kMaxConnectionBytes) {
      if (on_reject_) on_reject_("too_long", sender);
      return;
    }
  }
}

}  // namespace velmora::app
