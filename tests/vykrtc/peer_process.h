#pragma once
// The local service's WebRTC peer in a process of its own, spoken to one JSON
// text a line. Media needs the separate process: the peer's SRTP and the
// client's share one libsrtp, whose process-wide set-up admits only one of
// them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/beside_executable.h"

extern char** environ;

namespace vykrtc::testing {

class PeerProcess {
 public:
  // `size` ("WIDTHxHEIGHT") chooses the picture; empty keeps the peer's default.
  // `options` go to the peer's command line as they are (e.g. "--bframes=2").
  explicit PeerProcess(std::function<void(const std::string&)> on_line, std::string size = "",
                       std::vector<std::string> options = {})
      : on_line_(std::move(on_line)) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string program = velmora::testing::BesideExecutable(VELMORA_PEER_STDIO_PATH);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    if (!size.empty()) argv.push_back(size.data());
    for (std::string& option : options) argv.push_back(option.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    reader_ = std::thread([this] { Read(); });
  }

  ~PeerProcess() {
    {
      std::lock_guard lock(write_mutex_);
      if (input_ >= 0) close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) close(output_);
  }

  bool Running() const { return pid_ > 0; }

  void Send(const std::string& line) {
    std::lock_guard lock(write_mutex_);
    if (input_ < 0) return;
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(input_, text.data() + written, text.size() - written);
      if (n <= 0) return;
      written += static_cast<size_t>(n);
    }
  }

 private:
  void Read() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(output_, chunk, sizeof(chunk));
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t end;
      while ((end = buffer.find('\n')) != std::string::npos) {
        on_line_(buffer.substr(0, end));
        buffer.erase(0, end + 1);
      }
    }
  }

  std::function<void(const std::string&)> on_line_;
  pid_t pid_ = -1;
  std::mutex write_mutex_;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
};

}  // namespace vykrtc::testing
