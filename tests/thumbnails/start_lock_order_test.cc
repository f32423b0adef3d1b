// Who waits for whom when a card is started again: the start stops and joins
// the session's previous run, and that run's last act, its run-end callback,
// takes the slot's start state to ask for the start again. The wall may
// launch the next start in the moment between the two (the run has given its
// place back and no longer counts as running); here the run is held in that
// moment until the next start has begun, so the two meet on every run
// instead of once in a long while.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/thumbnails/thumbnail_scheduler.h"
#include "app/thumbnails/thumbnail_session.h"
#include "tests/thumbnails/wall_test_support.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;
using testing::WallFixture;

// Holds the first thread that reaches it until the test lets it go.
class Gate {
 public:
  void HoldOnce() {
    std::unique_lock lock(mutex_);
    if (reached_) return;
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool WaitReached(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return reached_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

void Dispatch(WallFixture& wall) { RunThumbnailStartDispatch(wall.shell(), &wall.state(), wall.manager()); }

TEST(ThumbnailStartLockOrderTest, AStartLaunchedAsThePreviousRunEndsLetsThatRunFinishItsEnd) {
  WallFixture wall(1);
  wall.AddSlots({1});
  // The program's session: its booking at the fixture's closed port fails
  // at once, so each run ends by itself before any offer.
  auto session = std::make_shared<ShellThumbnailSession>();
  wall.manager().device_slots.at(1)->session = session;
  wall.manager().runtime_pool = nullptr;
  // The first run's end gives the start's place back and wakes the
  // scheduler; it is held there, before it asks for the start again.
  auto gate = std::make_shared<Gate>();
  wall.shell()->on_start_dispatch_post = [gate] { gate->HoldOnce(); };
  ShellThumbnailSlotStartState& start = wall.start(1);
  start.start_pending.store(true);
  Dispatch(wall);
  ASSERT_TRUE(gate->WaitReached(10s)) << "the first run never gave its place back";

  // The user-interface thread meanwhile, as the wall's sync and the
  // scheduler see the card: leased, neither pending, in flight nor running,
  // so it is asked for again and launched.
  ASSERT_FALSE(start.start_pending.load());
  ASSERT_FALSE(start.start_inflight.load());
  ASSERT_FALSE(session->IsRunning());
  start.start_pending.store(true);
  wall.manager().ResetDispatchSignal();
  Dispatch(wall);
  ASSERT_TRUE(WaitUntil([&] { return wall.LogLinesWith(L"[thumb] start device_id=1 ").size() == 2; }, 10s));
  gate->Open();

  // The first run finishes its end (and, the start launched again, asks
  // for nothing), the second start goes through, and its run, ending the
  // same way, asks for the start again after the first wait.
  const bool restarted = wall.WaitForLogLine(L"[thumb] start_restart_scheduled device_id=1 delay_s=1 ", 20s);
  if (!restarted) {
    // The worker and the run wait for each other for good, and a
    // cancellation would wait with them: what they hold is left to them.
    static_cast<void>(wall.manager_owner().release());
  }
  ASSERT_TRUE(restarted) << "the second start and the first run's end wait for each other";
  EXPECT_EQ(wall.LogLinesWith(L"[thumb] start_restart_scheduled").size(), 1u);
  EXPECT_EQ(start.start_generation.load(), 2);
  session->Stop();
}

}  // namespace
}  // namespace velmora::app
