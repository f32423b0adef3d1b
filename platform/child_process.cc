/*
 * Starts or adopts a process and follows it through a pidfd, which keeps naming the same process
 * even if its pid number is reused. Polling that descriptor shows whether the process has ended,
 * and TryReap then stores an exit code. From then on the methods answer from the stored code and
 * no more signals are sent.
 */
#include "platform/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace velmora::platform {

namespace {

// Raw system calls, because older Debian 12 <sys/pidfd.h> lacks extern "C" and C++ then fails to link.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Lets go of the process held so far before its pidfd is overwritten.
    Close();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    exit_code_ = other.exit_code_;
    child_ = other.child_;
    other.pid_ = 0;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Close(); }

// Neither kills nor waits: a child that has already ended is reaped, and one still running is left
// to run.
void ChildProcess::Close() {
  if (pidfd_.valid()) TryReap();
  pidfd_.Reset();
  pid_ = 0;
}

std::optional<ChildProcess> ChildProcess::Spawn(const std::string& path, const std::vector<std::string>& args,
                                                int* error) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers borrow from args, which outlives the spawn call. The first element must be the
  // program's own name, since path is not added.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The child starts with no blocked signals and default dispositions,
  // whatever this process has set up for itself.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number.
  if (spawned != 0) {
    if (error != nullptr) *error = spawned;
    return std::nullopt;
  }
  // The child is ours and not yet reaped, so its pid cannot have been reused.
  UniqueFd pidfd(PidfdOpen(pid));
  if (!pidfd.valid()) {
    // Saved before kill and waitpid can overwrite errno; those two leave neither a process nor a
    // zombie behind.
    const int saved = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (error != nullptr) *error = saved;
    return std::nullopt;
  }
  return ChildProcess(pid, std::move(pidfd));
}

std::optional<ChildProcess> ChildProcess::Adopt(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  UniqueFd pidfd(PidfdOpen(pid));
  if (!pidfd.valid()) return std::nullopt;
  // The false marks a process that TryReap must not try to wait for.
  return ChildProcess(pid, std::move(pidfd), false);
}

bool ChildProcess::IsRunning() const { return pidfd_.valid() && !exit_code_ && !WaitForExit(0); }

std::optional<int> ChildProcess::TryReap() {
  if (exit_code_ || !pidfd_.valid()) return exit_code_;
  // The real status is out of reach here, so 0 only means that the process has ended.
  if (!child_) {
    // Another process's child: its parent reaps it.
    if (WaitForExit(0)) exit_code_ = 0;
    return exit_code_;
  }
  // Zeroed because waitid with WNOHANG also succeeds while the child still runs, leaving si_pid at
  // 0.
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0 ||
      info.si_pid == 0) {
    return std::nullopt;
  }
  // Exiting with 3 gives 3; death by SIGKILL (9) gives 137.
  exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return exit_code_;
}

// A pidfd turns readable when its process ends. Polling does not reap, so the code is still
// TryReap's to collect. A negative timeout waits without limit.
bool ChildProcess::WaitForExit(int timeout_ms) const {
  if (exit_code_) return true;
  if (!pidfd_.valid()) return true;
  pollfd wait{pidfd_.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool ChildProcess::Signal(int signal) const {
  if (!pidfd_.valid() || exit_code_) return false;
  return PidfdSendSignal(pidfd_.get(), signal) == 0;
}

}  // namespace velmora::platform
