#include "platform/named_event.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// A fresh name per test, removed at the end; the prefix matches the names
// the shell hands out.
class NamedEventTest : public ::testing::Test {
 protected:
  NamedEventTest() {
    std::random_device random;
    name_ = "Local\\VelmoraStreamCleanup_" + std::to_string(::getpid()) + "_" + std::to_string(random());
  }
  ~NamedEventTest() override { NamedEvent::Remove(name_); }

  std::string name_;
};

TEST_F(NamedEventTest, ManualResetStateIsSharedByEveryHandle) {
  auto created = NamedEvent::Create(name_);
  ASSERT_TRUE(created);
  auto opened = NamedEvent::Open(name_);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->IsSet());
  EXPECT_EQ(opened->Wait(20ms), NamedEventWait::kTimedOut);

  ASSERT_TRUE(created->Set());
  // Manual reset: every wait sees it until it is reset.
  EXPECT_EQ(opened->Wait(0ms), NamedEventWait::kSignalled);
  EXPECT_EQ(opened->Wait(0ms), NamedEventWait::kSignalled);
  // Creating again opens the existing event with its state.
  EXPECT_TRUE(NamedEvent::Create(name_)->IsSet());

  ASSERT_TRUE(opened->Reset());
  EXPECT_FALSE(created->IsSet());
}

TEST_F(NamedEventTest, OpenNeedsAnExistingEventAndAValidName) {
  std::string error;
  EXPECT_FALSE(NamedEvent::Open(name_, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(NamedEvent::Create(""));
  EXPECT_FALSE(NamedEvent::Create(std::string(300, 'x')));
  // A slash is escaped, never a folder.
  auto odd = NamedEvent::Create(name_ + "/../x");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(NamedEvent::Remove(name_ + "/../x"));
}

TEST_F(NamedEventTest, TheObjectIsPrivateToTheUser) {
  auto event = NamedEvent::Create(name_);
  ASSERT_TRUE(event);
  std::string file = "/dev/shm/velmora-event-" + std::to_string(::geteuid()) + "-Local%5C" +
                     name_.substr(std::string("Local\\").size());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(NamedEventTest, ASetFromAnotherProcessWakesTheWaiterAndOutlivesTheSetter) {
  auto event = NamedEvent::Create(name_);
  ASSERT_TRUE(event);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::this_thread::sleep_for(50ms);
    auto other = NamedEvent::Open(name_);
    ::_exit(other && other->Set() ? 0 : 1);
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(event->Wait(30s), NamedEventWait::kSignalled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The setter is gone; a handle opened now still finds the event set.
  EXPECT_TRUE(NamedEvent::Open(name_)->IsSet());
}

TEST_F(NamedEventTest, InterruptEndsOnlyThatHandlesWaits) {
  auto waiting = NamedEvent::Create(name_);
  auto other = NamedEvent::Open(name_);
  ASSERT_TRUE(waiting && other);
  NamedEventWait first = NamedEventWait::kFailed;
  std::thread waiter([&] { first = waiting->Wait(30s); });
  std::this_thread::sleep_for(20ms);
  waiting->Interrupt();
  waiter.join();
  EXPECT_EQ(first, NamedEventWait::kInterrupted);
  EXPECT_EQ(waiting->Wait(30s), NamedEventWait::kInterrupted);
  EXPECT_EQ(other->Wait(10ms), NamedEventWait::kTimedOut);
}

TEST_F(NamedEventTest, RemoveTakesTheNameButOpenHandlesStillWork) {
  auto event = NamedEvent::Create(name_);
  ASSERT_TRUE(event);
  EXPECT_TRUE(NamedEvent::Remove(name_));
  EXPECT_FALSE(NamedEvent::Remove(name_));
  EXPECT_FALSE(NamedEvent::Open(name_));
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(event->Wait(0ms), NamedEventWait::kSignalled);
}

}  // namespace
}  // namespace velmora::platform
