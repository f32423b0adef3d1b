#include "platform/single_instance_lock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace velmora::platform {
namespace {

using velmora::testing::TempFolder;

constexpr char kName[] = "TavrinCloudControllerShell.SingleInstance";

std::string LockPath(const TempFolder& dir) { return (dir.path() / kName).string(); }

// A child that takes the lock, reports "1" (or "0") through a pipe and then
// waits to be killed.
pid_t StartHolder(const std::string& folder, bool* acquired) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    auto lock = SingleInstanceLock::TryAcquire(folder + "/" + kName, nullptr);
    const char report = lock ? '1' : '0';
    if (::write(fds[1], &report, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  pollfd wait{fds[0], POLLIN, 0};
  char report = '0';
  if (::poll(&wait, 1, 5000) == 1 && ::read(fds[0], &report, 1) == 1) *acquired = report == '1';
  ::close(fds[0]);
  return child;
}

TEST(SingleInstanceLock, SecondProcessRefusedUntilTheFirstIsKilled) {
  TempFolder dir;
  bool first_acquired = false;
  const pid_t first = StartHolder(dir.path().string(), &first_acquired);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(first_acquired);

  bool second_acquired = true;
  const pid_t second = StartHolder(dir.path().string(), &second_acquired);
  ASSERT_GT(second, 0);
  EXPECT_FALSE(second_acquired);
  std::string error;
  EXPECT_FALSE(SingleInstanceLock::TryAcquire(LockPath(dir), &error).has_value());
  EXPECT_EQ(error, "held by another process");

  for (pid_t child : {first, second}) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // The kernel released the dead holder's lock: a new process gets it.
  bool third_acquired = false;
  const pid_t third = StartHolder(dir.path().string(), &third_acquired);
  EXPECT_TRUE(third_acquired);
  ::kill(third, SIGKILL);
  ::waitpid(third, nullptr, 0);
}

TEST(SingleInstanceLock, ReleasedWithTheObjectAndNotInheritedByChildren) {
  TempFolder dir;
  {
    auto lock = SingleInstanceLock::TryAcquire(LockPath(dir), nullptr);
    ASSERT_TRUE(lock.has_value());
    struct stat info {};
    ASSERT_EQ(::stat(lock->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A program started by the holder (exec) must not keep the lock alive.
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::usleep(100 * 1000);
    lock.reset();
    EXPECT_TRUE(SingleInstanceLock::TryAcquire(LockPath(dir), nullptr).has_value())
        << "the exec'd child still holds the lock";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

TEST(SingleInstanceLock, DefaultPathIsPerUser) {
  {
    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(SingleInstanceLock::DefaultPath(kName), std::string("/run/user/1234/") + kName);
  }
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(SingleInstanceLock::DefaultPath(kName),
            std::string("/var/tmp/") + kName + "." + std::to_string(::getuid()));
  unsetenv("TMPDIR");
}

TEST(SingleInstanceLock, RefusesALinkPlantedInItsPlace) {
  TempFolder dir;
  const std::string target = (dir.path() / "elsewhere").string();
  const std::string planted = LockPath(dir);
  ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
  std::string error;
  EXPECT_FALSE(SingleInstanceLock::TryAcquire(LockPath(dir), &error).has_value());
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace velmora::platform
