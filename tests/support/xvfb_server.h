#pragma once
// A private X server for one test process: Xvfb picks a free display itself
// (-displayfd), so tests that each start one can run in parallel. The server
// ends with the object, or with the process that started it.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velmora::testing {

class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // Starts the server and points DISPLAY at it. `screen` is Xvfb's
  // "WIDTHxHEIGHTxDEPTH".
  bool Start(const std::string& screen = "1600x1000x24") {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return false;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      const std::string fd_text = std::to_string(pipe_fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "+extension", "GLX", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string number;
    pollfd entry{pipe_fds[0], POLLIN, 0};
    // Generous: a loaded machine may take a while to start a server.
    while (::poll(&entry, 1, 30000) == 1) {
      char c = 0;
      if (::read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    ::close(pipe_fds[0]);
    if (number.empty()) {
      Stop();
      return false;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace velmora::testing
