// The wall's shutdown over fake cards and sessions: the "[thumb-exit]"
// sequences, the bounded waits and the destroy ticks.
#include "app/thumbnails/thumbnail_shutdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/shell_state/shell_state.h"
#include "tests/thumbnails/fake_media.h"
#include "tests/thumbnails/wall_test_support.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::WallFixture;

// Cuts the waits for stuck parts to 300 ms each, so the tests that run into them stay quick. The
// total bound keeps its default.
ThumbnailShutdownBounds ShortBounds() {
  ThumbnailShutdownBounds bounds;
  bounds.session_stop = 300ms;
  bounds.close_future = 300ms;
  bounds.reaper = 300ms;
  return bounds;
}

// The lines without their elapsed times.
std::vector<std::wstring> ExitLines(const WallFixture& wall) {
  std::vector<std::wstring> lines;
  // Copies each line, since the erase changes it. The cut runs from the elapsed time to the end of
  // the line, so anything logged after it is not compared.
  for (std::wstring line : wall.LogLinesWith(L"[thumb-exit]")) {
    const std::size_t elapsed = line.find(L" elapsed_ms=");
    if (elapsed != std::wstring::npos) line.erase(elapsed);
    lines.push_back(line);
  }
  return lines;
}

// Runs both halves on the calling thread: the beginning, which takes the slots out of the manager,
// and the wait, which posts the context to the shell. Callers fetch it with TakePostedContext and
// go on as the user-interface thread would.
void RunWait(WallFixture& wall, std::uint64_t generation = 3) {
  auto context = CreateThumbnailShutdownContext(wall.manager(), generation);
  RunThumbnailShutdownWait(std::move(context), wall.shell(), wall.state().log, ShortBounds());
}

TEST(ThumbnailShutdownTest, WallWithoutSlots) {
  WallFixture wall(0);
  RunWait(wall);
  // Without slots the steps still log their begin and end with zero counts, so the full list also
  // fixes the order of the steps.
  EXPECT_EQ(ExitLines(wall), (std::vector<std::wstring>{
                                 L"[thumb-exit] begin slot_count=0",
                                 L"[thumb-exit] wait_sessions_begin count=0",
                                 L"[thumb-exit] drain_wait_end ready=0/0",
                                 L"[thumb-exit] session_stop_begin count=0",
                                 L"[thumb-exit] session_stop_end count=0",
                                 L"[thumb-exit] close_future_wait_begin count=0",
                                 L"[thumb-exit] close_future_wait_end count=0",
                                 L"[thumb-exit] runtime_reset_begin has_runtime=0",
                                 L"[thumb-exit] runtime_reset_end",
                                 L"[thumb-exit] wait_sessions_end cards=0 window_valid=1",
                             }));
  auto context = wall.shell()->TakePostedContext();
  ASSERT_TRUE(context);
  // RunWait does not set these fields, so the test does, to show that accepting the context clears
  // them.
  wall.state().runtime->thumbnail_shutdown_pending = true;
  wall.state().runtime->thumbnail_shutdown_generation = 3;
  // With no card to destroy, accepting is already the end: it returns true, and the destroy timer
  // is not started.
  EXPECT_TRUE(AcceptThumbnailShutdownContext(wall.shell().get(), &wall.state(), std::move(context)));
  EXPECT_FALSE(wall.state().runtime->thumbnail_shutdown_pending);
  EXPECT_EQ(wall.state().runtime->thumbnail_shutdown_generation, 0u);
  EXPECT_EQ(wall.shell()->TimerInterval(kShellTimerThumbnailDestroyStep), 0);
}

TEST(ThumbnailShutdownTest, LiveSessionsDrainCloseAndCardsGoOnePerTick) {
  WallFixture wall(3);
  wall.AddSlots({1, 2});
  wall.session(1).SetRunning(true);
  wall.session(2).SetRunning(true);
  // Device 2 goes in with a start in flight, yet its request_stop line below says
  // start_inflight=0: the beginning cancels the start before that line is written.
  wall.start(2).start_inflight.store(true);
  std::promise<void> slow_close;
  // Device 2 alone gets a close future, so the close wait counts 1 for two sessions.
  wall.session(2).close_future = slow_close.get_future().share();
  // The close ends after 100 ms, inside the 300 ms bound, so the wait has to log a step end and
  // not a timeout.
  std::thread closer([&slow_close] {
    std::this_thread::sleep_for(100ms);
    slow_close.set_value();
  });

  auto context = CreateThumbnailShutdownContext(wall.manager(), 5);
  // The beginning empties the slot map and requests the stops by itself, before the wait runs.
  EXPECT_TRUE(wall.manager().device_slots.empty());
  EXPECT_EQ(wall.session(1).stop_requests(), 1);
  RunThumbnailShutdownWait(std::move(context), wall.shell(), wall.state().log, ShortBounds());
  closer.join();

  auto lines = ExitLines(wall);
  // Slot order is the map's; compare the per-device lines as sets.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], L"[thumb-exit] begin slot_count=2");
  std::vector<std::wstring> requests(lines.begin() + 1, lines.begin() + 3);
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::wstring>{
                          L"[thumb-exit] request_stop device_id=1 running=1 start_pending=0 start_inflight=0",
                          L"[thumb-exit] request_stop device_id=2 running=1 start_pending=0 start_inflight=0"}));
  EXPECT_EQ(lines[3], L"[thumb-exit] wait_sessions_begin count=2");
  EXPECT_EQ(lines[4], L"[thumb-exit] drain_wait_end ready=2/2");
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"[thumb-exit] close_future_wait_begin count=1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      L"[thumb-exit] close_future_wait_step_end index=1/1 device_id=2"),
            lines.end());
  EXPECT_EQ(lines[lines.size() - 1], L"[thumb-exit] wait_sessions_end cards=2 window_valid=1");

  // Back on the user-interface thread: the timer destroys one card a tick.
  auto posted = wall.shell()->TakePostedContext();
  ASSERT_TRUE(posted);
  // The sessions are let go during the wait; an empty list and an emptied entry are both accepted.
  // What remains for this thread is the cards.
  EXPECT_TRUE(posted->sessions.empty() || !posted->sessions[0]);
  wall.state().runtime->thumbnail_shutdown_pending = true;
  // False means that cards are left: the context is kept and the 25 ms timer is set to destroy
  // them.
  EXPECT_FALSE(AcceptThumbnailShutdownContext(wall.shell().get(), &wall.state(), std::move(posted)));
  EXPECT_EQ(wall.shell()->TimerInterval(kShellTimerThumbnailDestroyStep), 25);
  // The first tick destroys one of the two cards and returns false; the second destroys the last
  // one, stops the timer, clears the fields and returns true.
  EXPECT_FALSE(DestroyNextShutdownCard(wall.shell().get(), &wall.state()));
  EXPECT_TRUE(DestroyNextShutdownCard(wall.shell().get(), &wall.state()));
  EXPECT_EQ(wall.shell()->TimerInterval(kShellTimerThumbnailDestroyStep), 0);
  EXPECT_FALSE(wall.state().runtime->thumbnail_shutdown_pending);
  EXPECT_EQ(wall.state().runtime->thumbnail_shutdown, nullptr);
  const auto tail = wall.LogLinesWith(L"[thumb-exit] destroy");
  // Two destroy_step lines, one per card, and destroy_complete.
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[0].rfind(L"[thumb-exit] destroy_step index=1/2 device_id=", 0), 0u);
  EXPECT_EQ(tail[2], L"[thumb-exit] destroy_complete");
  const auto journal = wall.journal()->Entries();
  // Looks for presence and not position, since either card may go first.
  for (const char* call : {"1 shutdown(0)", "2 shutdown(0)", "1 destroy", "2 destroy"}) {
    EXPECT_NE(std::find(journal.begin(), journal.end(), call), journal.end()) << call;
  }
  // A tick after the end stops the timer and reports the end.
  EXPECT_TRUE(DestroyNextShutdownCard(wall.shell().get(), &wall.state()));
}

TEST(ThumbnailShutdownTest, StuckRunAndStuckCloseAreBoundedAndLogged) {
  WallFixture wall(2);
  wall.AddSlots({1, 2});
  wall.session(1).SetRunning(true);
  // A stuck session keeps running after the stop request, so its stop wait has to run into the
  // bound.
  wall.session(1).stuck.store(true);
  wall.session(2).SetRunning(true);
  // Must live until the wait is over: destroying an unset promise makes its future ready with an
  // error, and the close would no longer be stuck.
  std::promise<void> never;
  wall.session(2).close_future = never.get_future().share();

  const auto start = std::chrono::steady_clock::now();
  RunWait(wall);
  // Deliberately loose. The three bounds of ShortBounds add up to 900 ms, which leaves slow
  // machines plenty of room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  const auto lines = ExitLines(wall);
  // The index depends on the slot order, so the match skips it and checks the total and the
  // device.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::wstring& line) {
                            return line.rfind(L"[thumb-exit] session_stop_wait_timeout index=", 0) == 0 &&
                                   line.find(L"/2 device_id=1") != std::wstring::npos;
                          }),
            1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"[thumb-exit] close_future_wait_step_timeout index=1/1 device_id=2"),
            lines.end());
  // The run that would not stop is left to the reaper and reported as the one still pending.
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"[thumb-exit] released_sessions_wait_timeout pending=1"),
            lines.end());
  // The context is posted in spite of what is left over, so the cards can still be destroyed.
  EXPECT_TRUE(wall.shell()->TakePostedContext());
  // The stuck run finally ends: the reaper's stop returns and lets it go.
  wall.session(1).stuck.store(false);
  EXPECT_TRUE(wall.manager().reaper->WaitIdle(5s));
  never.set_value();
}

// Twelve wedged runs, each allowed seconds: the whole wait still ends at
// its one bound, hands the runs to the reaper and says what it left.
TEST(ThumbnailShutdownTest, TheWholeWaitHasOneBoundHoweverManyRunsAreStuck) {
  constexpr int kStuck = 12;
  WallFixture wall(kStuck);
  std::vector<std::int64_t> devices;
  for (int i = 1; i <= kStuck; ++i) devices.push_back(i);
  wall.AddSlots(devices);
  for (const std::int64_t device : devices) {
    wall.session(device).SetRunning(true);
    wall.session(device).stuck.store(true);
  }
  ThumbnailShutdownBounds bounds;
  // One stop wait alone may take 2 s, so the total of 500 ms is reached before any stuck run has
  // used up its own bound.
  bounds.session_stop = 2s;
  bounds.total = 500ms;
  const auto start = std::chrono::steady_clock::now();
  RunThumbnailShutdownWait(CreateThumbnailShutdownContext(wall.manager(), 3), wall.shell(), wall.state().log, bounds);
  // Per run in turn this would take 24 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // All 12 runs are reported as left, and no closes, since none of these sessions was given a
  // close future.
  const auto bound = wall.LogLinesWith(L"[thumb-exit] bound_reached bound_ms=500 sessions_left=12 closes_left=0");
  EXPECT_EQ(bound.size(), 1u);
  EXPECT_TRUE(wall.shell()->TakePostedContext());
  // The runs have to be let go before WaitIdle, or the reaper could not finish with them.
  for (const std::int64_t device : devices) wall.session(device).stuck.store(false);
  EXPECT_TRUE(wall.manager().reaper->WaitIdle(10s));
}

// A start worker making the shared runtime holds the pool; the shutdown
// begun meanwhile on the user-interface thread does not wait for it, and
// the runtime made is released by the wait.
TEST(ThumbnailShutdownTest, BeginningDoesNotWaitForARuntimeBeingMade) {
  WallFixture wall(1);
  wall.AddSlots({1});
  std::atomic<bool> creating{false}, release{false};
  // Watches the runtime without keeping it alive, so its release can be seen at the end.
  std::weak_ptr<vykrtc::Runtime> made;
  testing::HoldSharedRuntimeMaking(wall.manager(), creating, release);
  // The worker uses its own reference to the pool, apart from the manager that the shutdown
  // changes meanwhile.
  auto pool = wall.manager().runtime_pool;
  std::thread worker([&] { made = pool->AcquireRuntime(nullptr, "direct"); });
  ASSERT_TRUE(testing::WaitUntil([&] { return creating.load(); }, 10s));
  // As with the cancellation test, another thread makes a blocked beginning visible as a timeout.
  auto begin = std::async(std::launch::async, [&] { return CreateThumbnailShutdownContext(wall.manager(), 3); });
  const bool returned = begin.wait_for(2s) == std::future_status::ready;
  // Comes before begin.get(), which could not return if the beginning did wait for the runtime.
  release.store(true);
  auto context = begin.get();
  // Joined before the wait runs, so the runtime has been made by then and has_runtime=1 does not
  // depend on timing.
  worker.join();
  EXPECT_TRUE(returned) << "the shutdown waited for the runtime";
  // Drops the test's own reference; with it the pool, and the runtime in it, could outlive the
  // wait and `made` would not expire.
  pool.reset();
  RunThumbnailShutdownWait(std::move(context), wall.shell(), wall.state().log, ShortBounds());
  EXPECT_EQ(wall.LogLinesWith(L"[thumb-exit] runtime_reset_begin has_runtime=1").size(), 1u);
  EXPECT_TRUE(made.expired());
}

// Two shutdowns running (a forgotten one and a later one): the end of the
// first is no end for those waiting, and leaves the later one's fields;
// only the last reports the end.
TEST(ThumbnailShutdownTest, ShutdownsAreCountedSoTheFirstEndIsNotTheLast) {
  WallFixture wall(0);
  ShellRuntimeState& runtime = *wall.state().runtime;
  // Sets by hand the state of two begun shutdowns. Pending and generation 4 stand for the later
  // one, so the first must not clear them.
  runtime.thumbnail_shutdowns_running = 2;
  runtime.thumbnail_shutdown_pending = true;
  runtime.thumbnail_shutdown_generation = 4;
  auto first = std::make_unique<ShellThumbnailShutdownContext>();
  first->cards.emplace_back(1, std::make_shared<testing::FakeCard>(wall.journal(), 1));
  EXPECT_FALSE(AcceptThumbnailShutdownContext(wall.shell().get(), &wall.state(), std::move(first)));
  // This destroys the first context's only card, yet returns false because a second shutdown still
  // runs. With a single shutdown the same tick would return true.
  EXPECT_FALSE(DestroyNextShutdownCard(wall.shell().get(), &wall.state()));
  EXPECT_TRUE(runtime.thumbnail_shutdown_pending);
  EXPECT_EQ(runtime.thumbnail_shutdown_generation, 4u);
  EXPECT_EQ(runtime.thumbnail_shutdown, nullptr);
  // The first end takes the count from 2 to 1 and the later one, below, from 1 to 0, where pending
  // is cleared.
  EXPECT_EQ(runtime.thumbnail_shutdowns_running, 1);
  // The later one, without cards, ends the count.
  EXPECT_TRUE(AcceptThumbnailShutdownContext(wall.shell().get(), &wall.state(),
                                             std::make_unique<ShellThumbnailShutdownContext>()));
  EXPECT_FALSE(runtime.thumbnail_shutdown_pending);
  EXPECT_EQ(runtime.thumbnail_shutdowns_running, 0);
}

TEST(ThumbnailShutdownTest, WindowGoneResetsPresentersOnTheWaitThread) {
  WallFixture wall(2);
  wall.AddSlots({1, 2});
  // With the window gone the context cannot be posted, so the wait has to finish with the cards
  // itself.
  wall.shell()->alive.store(false);
  std::thread::id wait_thread;
  std::thread waiter([&] {
    // Written on the waiter thread and read after the join, so no lock is needed.
    wait_thread = std::this_thread::get_id();
    RunWait(wall);
  });
  waiter.join();
  const auto lines = ExitLines(wall);
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"[thumb-exit] wait_sessions_end cards=2 window_valid=0"),
            lines.end());
  EXPECT_EQ(lines.back(), L"[thumb-exit] window_gone_before_finalize cards=2 action=local_reset");
  EXPECT_FALSE(wall.shell()->TakePostedContext());
  // `threads` gives the thread that made each journal entry. A missing entry would yield a default
  // id, which equals no running thread, so the checks also fail if a presenter was not reset.
  std::lock_guard lock(wall.journal()->mutex);
  EXPECT_EQ(wall.journal()->threads["1 reset_presenter"], wait_thread);
  EXPECT_EQ(wall.journal()->threads["2 reset_presenter"], wait_thread);
}

TEST(ThumbnailShutdownTest, AcceptWithoutContextOrWithAnotherOneCurrent) {
  WallFixture wall(0);
  wall.state().runtime->thumbnail_shutdown_pending = true;
  // Without a context there is nothing to destroy, so the shutdown ends at once and pending is
  // cleared; otherwise it would stay set with no tick to end it.
  EXPECT_TRUE(AcceptThumbnailShutdownContext(wall.shell().get(), &wall.state(), nullptr));
  EXPECT_EQ(wall.LogLinesWith(L"[thumb-exit] finalize null context").size(), 1u);
  EXPECT_FALSE(wall.state().runtime->thumbnail_shutdown_pending);

  auto current = std::make_unique<ShellThumbnailShutdownContext>();
  current->cards.emplace_back(1, std::make_shared<testing::FakeCard>(wall.journal(), 1));
  wall.state().runtime->thumbnail_shutdown_pending = true;
  // This context has one card left and becomes the current one.
  EXPECT_FALSE(AcceptThumbnailShutdownContext(wall.shell().get(), &wall.state(), std::move(current)));
  auto second = std::make_unique<ShellThumbnailShutdownContext>();
  second->cards.emplace_back(2, std::make_shared<testing::FakeCard>(wall.journal(), 2));
  // A second context does not replace the current one. The call returns true, but pending stays
  // set, because the current one still has its card.
  EXPECT_TRUE(AcceptThumbnailShutdownContext(wall.shell().get(), &wall.state(), std::move(second)));
  EXPECT_TRUE(wall.state().runtime->thumbnail_shutdown_pending);
  // A single tick reaches the end, so the second context's card was not added to the current
  // one's.
  EXPECT_TRUE(DestroyNextShutdownCard(wall.shell().get(), &wall.state()));
  // With neither shell nor state the call still has to return, and reports the end.
  EXPECT_TRUE(AcceptThumbnailShutdownContext(nullptr, nullptr, std::make_unique<ShellThumbnailShutdownContext>()));
}

}  // namespace
}  // namespace velmora::app
