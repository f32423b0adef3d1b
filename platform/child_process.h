#pragma once
// A child process held by a pidfd: the descriptor names this process and no
// other, so signalling and waiting can never reach a later process that
// reuses its pid. Destroying the holder closes the descriptor (and reaps the
// child when it has already ended); it never ends the child.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace velmora::platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts `path` with `args` (args[0] included) and the caller's
  // environment; none, with errno in *error, when it cannot.
  static std::optional<ChildProcess> Spawn(const std::string& path, const std::vector<std::string>& args,
                                           int* error);

  // Holds a process that is not this process's child (a host's successor):
  // its end can be watched and it can be signalled, but its exit code is
  // not known (reads as 0). None when the process has gone.
  static std::optional<ChildProcess> Adopt(pid_t pid);

  bool valid() const { return pidfd_.valid(); }
  pid_t pid() const { return pid_; }
  // Readable once the process has ended.
  int pidfd() const { return pidfd_.get(); }

  // True while the process has not ended.
  bool IsRunning() const;
  // Reaps an ended process and returns its exit status (the signal number +
  // 128 for a process ended by a signal); none while it runs.
  std::optional<int> TryReap();
  // Waits up to `timeout_ms` for the end; true when it has ended.
  bool WaitForExit(int timeout_ms) const;
  // Sends a signal to exactly this process; false when it has ended or the
  // signal cannot be sent.
  bool Signal(int signal) const;

 private:
  ChildProcess(pid_t pid, UniqueFd pidfd, bool child = true)
      : pid_(pid), pidfd_(std::move(pidfd)), child_(child) {}
  void Close();

  pid_t pid_ = 0;
  UniqueFd pidfd_;
  std::optional<int> exit_code_;
  bool child_ = true;
};

}  // namespace velmora::platform
