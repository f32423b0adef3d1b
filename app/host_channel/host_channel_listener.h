#pragma once
// The shell's end of the host channel: a Unix-domain socket in the user's
// runtime folder (mode 0600) on which stream window hosts write their
// notices, one JSON line each (host_channel_messages.h). A peer that runs as
// another user is refused before anything is read (SO_PEERCRED). Messages
// reach the handler on the listener's own thread, in arrival order; the shell
// hands them on to its user-interface thread.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/host_channel/host_channel_messages.h"
#include "platform/unique_fd.h"

namespace velmora::app {

// The sender as the kernel knows it, beside the pid the message names.
struct HostChannelPeer {
  pid_t pid = 0;
  uid_t uid = 0;
};

class HostChannelListener {
 public:
  using Handler = std::function<void(const HostChannelMessage& message, const HostChannelPeer& peer)>;
  // Hears of what was refused: "other_user" (a peer of another user),
  // "malformed" (a line that is none of the messages), "too_long" (more
  // than 4 KiB without a line end). Never given the line itself.
  using RejectHandler = std::function<void(const char* reason, const HostChannelPeer& peer)>;

  // Listens on the socket of that name (see host_channel_endpoint.h), taking
  // over a stale socket file nobody listens on. Null with the reason in
  // *error when the name is invalid, the folder is not private, or another
  // listener serves the name.
  static std::unique_ptr<HostChannelListener> Start(std::string name, Handler handler,
                                                    std::string* error = nullptr, RejectHandler on_reject = {});
  // Stops the thread and removes the socket file.
  ~HostChannelListener();
  HostChannelListener(const HostChannelListener&) = delete;
  HostChannelListener& operator=(const HostChannelListener&) = delete;

  // Handles, on the calling thread, every notice a host has already sent.
  // A host sends its close notice before it sets its close event, so a shell
  // that calls this when it sees the event has the notice in hand first.
  void DrainPending();

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  // Connections dropped because their peer was another user.
  int RefusedPeers() const { return refused_.load(); }

 private:
  HostChannelListener(std::string name, std::string path, platform::UniqueFd socket, Handler handler,
                      RejectHandler on_reject);
  void Serve();
  // Accepts and serves every connection waiting; with `serve_mutex_` held.
  void ServeWaitingLocked();
  void ServeConnection(int connection, const HostChannelPeer& sender);

  std::string name_;
  std::string path_;
  platform::UniqueFd socket_;
  platform::UniqueFd wake_read_;
  platform::UniqueFd wake_write_;
  Handler handler_;
  RejectHandler on_reject_;
  std::atomic<int> refused_{0};
  std::mutex serve_mutex_;  // one server of connections at a time
  std::thread thread_;  // last: it uses everything above
};

}  // namespace velmora::app
