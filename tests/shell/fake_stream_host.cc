// A stand-in stream window host for the shell's tests: it records its
// command line and behaves as FAKE_HOST_MODE says:
//   (any other)  runs until SIGTERM (a close of its window); then says
//                "window_closed" on the shell's channel, cleans up for
//                FAKE_HOST_CLEANUP_MS (0), says "close_notice" and ends with 0
//   event        the same, but tells of its close only by setting its close
//                event, before the clean-up
//   hold_close   the same, but its window closes only at SIGUSR2
//   ignore_term  ignores SIGTERM and runs until killed
//   crash        ends with exit code 3 after FAKE_HOST_CRASH_MS (100)
// SIGUSR1 commits a switch to the better quality for device
// FAKE_HOST_QUALITY_DEVICE (101), as a host whose user switched does.
// FAKE_HOST_DIR: where "<pid>.args" (one argument a line) is written.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/host_channel/host_channel_client.h"
#include "platform/named_event.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

std::string ArgAfter(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return {};
}

void Tell(const std::string& channel, velmora::app::HostChannelMessageType type) {
  if (channel.empty()) return;
  velmora::app::HostChannelMessage message;
  message.type = type;
  message.pid = ::getpid();
  velmora::app::SendHostChannelMessage(channel, message);
}

}  // namespace

int main(int argc, char** argv) {
  // A host left behind by a crashed test must not hold the test's output
  // open.
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  // Nor any other descriptor it was handed (a lock a script holds, say).
  ::close_range(3, ~0U, 0);
  const pid_t parent = ::getppid();
  const char* dir = std::getenv("FAKE_HOST_DIR");
  const std::string mode = std::getenv("FAKE_HOST_MODE") != nullptr ? std::getenv("FAKE_HOST_MODE") : "";
  const std::string channel = ArgAfter(argc, argv, "--close-notify-window");
  // Blocked before anything else, so that an early request waits.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigdelset(&set, SIGUSR2);
  if (dir != nullptr) {
    const std::string path = std::string(dir) + "/" + std::to_string(::getpid()) + ".args";
    std::ofstream out(path + ".tmp");
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    out.close();
    std::rename((path + ".tmp").c_str(), path.c_str());
  }
  if (mode == "crash") {
    std::this_thread::sleep_for(std::chrono::milliseconds(EnvInt("FAKE_HOST_CRASH_MS", 100)));
    return 3;
  }
  if (mode == "ignore_term") sigdelset(&set, SIGTERM);
  int received = 0;
  // A host whose shell has gone (a test that crashed) ends too.
  const timespec tick{0, 200 * 1000 * 1000};
  auto next_signal = [&set, &received, &tick, parent] {
    for (;;) {
      received = ::sigtimedwait(&set, nullptr, &tick);
      if (received > 0) return true;
      if (::getppid() != parent) return false;
    }
  };
  if (!next_signal()) return 0;
  while (received == SIGUSR1) {
    velmora::app::HostChannelMessage commit;
    commit.type = velmora::app::HostChannelMessageType::kQualityCommit;
    commit.pid = ::getpid();
    commit.use_pro = true;
    commit.device_id = EnvInt("FAKE_HOST_QUALITY_DEVICE", 101);
    velmora::app::SendHostChannelMessage(channel, commit);
    if (!next_signal()) return 0;
  }
  if (mode == "hold_close") {
    sigset_t release;
    sigemptyset(&release);
    sigaddset(&release, SIGUSR2);
    sigwait(&release, &received);
  }
  if (mode == "event") {
    if (auto event = velmora::platform::NamedEvent::Open(ArgAfter(argc, argv, "--close-notify-event"))) event->Set();
  } else {
    Tell(channel, velmora::app::HostChannelMessageType::kWindowClosed);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(EnvInt("FAKE_HOST_CLEANUP_MS", 0)));
  if (mode != "event") Tell(channel, velmora::app::HostChannelMessageType::kCloseNotice);
  return 0;
}
