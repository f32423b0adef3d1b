// A stand-in stream window host for the shell's tests: it records its
// command line and behaves as FAKE_HOST_MODE says:
//   (unset)      runs until SIGTERM (a close of its window), then ends with 0
//   ignore_term  ignores SIGTERM and runs until killed
//   crash        ends with exit code 3 after FAKE_HOST_CRASH_MS (100)
// FAKE_HOST_DIR: where "<pid>.args" (one argument a line) is written.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  // A host left behind by a crashed test must not hold the test's output
  // open.
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  const char* dir = std::getenv("FAKE_HOST_DIR");
  const std::string mode = std::getenv("FAKE_HOST_MODE") != nullptr ? std::getenv("FAKE_HOST_MODE") : "";
  if (dir != nullptr) {
    const std::string path = std::string(dir) + "/" + std::to_string(::getpid()) + ".args";
    std::ofstream out(path + ".tmp");
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    out.close();
    std::rename((path + ".tmp").c_str(), path.c_str());
  }
  if (mode == "crash") {
    const char* ms = std::getenv("FAKE_HOST_CRASH_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms != nullptr ? std::atoi(ms) : 100));
    return 3;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  if (mode == "ignore_term") {
    signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int received = 0;
  sigwait(&set, &received);
  return 0;
}
