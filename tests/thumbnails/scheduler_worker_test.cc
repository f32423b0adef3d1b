// The start scheduler, the start worker and its callbacks over fake sessions
// and cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/thumbnails/thumbnail_scheduler.h"
#include "app/thumbnails/thumbnail_start_worker.h"
#include "tests/thumbnails/fake_media.h"
#include "tests/thumbnails/wall_test_support.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;
using testing::WallFixture;

// Runs one scheduler pass by hand, in place of the posted message or the timer, so a test decides
// when a pass happens. The starts it launches are awaited apart from it, with WaitUntil.
void Dispatch(WallFixture& wall) { RunThumbnailStartDispatch(wall.shell(), &wall.state(), wall.manager()); }

// Device 1's slot, pending, launched: its fake session has been started.
bool LaunchOne(WallFixture& wall) {
  wall.AddSlots({1});
  wall.start(1).start_pending.store(true);
  Dispatch(wall);
  // Callers assert this result before they read the session's callbacks, which are there once the
  // start has been made.
  return WaitUntil([&] { return wall.session(1).starts() == 1; }, 10s);
}

TEST(ThumbnailSchedulerTest, ThreeLeasedDevicesLaunchTwoAndAReleaseLaunchesTheThird) {
  WallFixture wall(3);
  wall.AddSlots({1, 2, 3});
  // All three are marked before the one pass, so the pass itself has to hold one back.
  for (std::int64_t device : {1, 2, 3}) wall.start(device).start_pending.store(true);
  Dispatch(wall);
  ASSERT_TRUE(WaitUntil([&] { return wall.session(1).starts() == 1 && wall.session(2).starts() == 1; }, 10s));
  EXPECT_EQ(wall.session(3).starts(), 0);
  // The pass begins with 3 pending and a budget of 2, so devices 1 and 2 go in flight and device 3
  // stays pending. No reschedule is asked for, because the release of a start in flight brings the
  // next pass.
  EXPECT_EQ(wall.LogLinesWith(L"[thumb-scheduler]"),
            (std::vector<std::wstring>{
                L"[thumb-scheduler] dispatch_begin pending=3 inflight=0 launch_budget=2 max_concurrent=2",
                L"[thumb-scheduler] dispatch_end pending=1 inflight=2 reschedule=0"}));
  EXPECT_EQ(wall.shell()->TimerInterval(kShellTimerThumbnailDispatch), 0);
  // The launch leaves the generation at 1; a cancellation raises it again, which is how callbacks
  // of an older start are told apart.
  EXPECT_EQ(wall.start(1).start_generation.load(), 1);
  const auto config = wall.session(1).config();
  EXPECT_EQ(config.api_base_url, "http://127.0.0.1:9");
  EXPECT_EQ(config.user_token, "tok-1");
  EXPECT_EQ(config.transport_mode, "direct");
  EXPECT_EQ(config.device_id, 1);
  EXPECT_TRUE(wall.LogLinesWith(L"[thumb] start device_id=1 cloud_no=CN1 async=1").size() == 1);

  // The first start gives its place back with its offer; the signal posts
  // one dispatch message and the next run launches the third device.
  wall.session(1).callbacks().on_offer_ready(true);
  // The callback ran on this thread, so its effects can be checked without waiting.
  EXPECT_FALSE(wall.start(1).start_inflight.load());
  EXPECT_FALSE(wall.start(1).start_pending.load());
  EXPECT_EQ(wall.shell()->dispatch_posts.load(), 1);
  // Does what the receiver of the dispatch message does before its pass. Until the reset the
  // signal counts as posted, and a further release would post nothing.
  wall.manager().ResetDispatchSignal();
  Dispatch(wall);
  // Device 2 is still in flight, so the one place that device 1 gave back is what lets device 3
  // start.
  ASSERT_TRUE(WaitUntil([&] { return wall.session(3).starts() == 1; }, 10s));
  EXPECT_EQ(wall.LogLinesWith(L"[thumb] start_inflight_release").back(),
            L"[thumb] start_inflight_release device_id=1 reason=offer_ready has_offer=1");
}

TEST(ThumbnailSchedulerTest, GuardsKeepTheTimerRightAndLaunchNothing) {
  WallFixture wall(2);
  // Device 2 is added but not marked pending, so the results below come from device 1 alone.
  wall.AddSlots({1, 2});
  wall.start(1).start_pending.store(true);
  // A pending slot whose session still runs waits; nothing in flight, so the
  // timer takes over.
  wall.session(1).SetRunning(true);
  Dispatch(wall);
  EXPECT_EQ(wall.LogLinesWith(L"[thumb-scheduler] dispatch_end").back(),
            L"[thumb-scheduler] dispatch_end pending=1 inflight=0 reschedule=1");
  // 120 ms is the interval for a start that waits with nothing in flight; no release would come to
  // trigger another pass.
  EXPECT_EQ(wall.shell()->TimerInterval(kShellTimerThumbnailDispatch), 120);
  // From here the session itself no longer blocks the start, so each check below tests its own
  // guard.
  wall.session(1).SetRunning(false);

  wall.shell()->minimized.store(true);
  // Minimising defers the start and keeps the timer, so a later pass can still launch it once the
  // window is back.
  Dispatch(wall);
  EXPECT_EQ(wall.LogLinesWith(L"[thumb] start_pending_defer_window_minimized").size(), 1u);
  EXPECT_EQ(wall.shell()->TimerInterval(kShellTimerThumbnailDispatch), 120);
  wall.shell()->minimized.store(false);

  wall.state().active_page = 2;
  Dispatch(wall);
  // Off the device page the timer is stopped (interval 0), unlike the minimised case.
  EXPECT_EQ(wall.shell()->TimerInterval(kShellTimerThumbnailDispatch), 0);
  // The page is put back first, so that the missing token is the one thing left to stop the
  // launch.
  wall.state().active_page = kDevicePage;
  wall.state().runtime->session_token.clear();
  Dispatch(wall);
  // A wrong launch would reach the session a little later from a worker, so the test gives it 50
  // ms before it checks for none.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wall.session(1).starts(), 0);
  // The guards put the start off and do not drop it: the flag is still set after all four passes.
  EXPECT_TRUE(wall.start(1).start_pending.load());
  const auto journal = wall.journal()->Entries();
  // The passes with the running session and with the empty token add no suspend entry, or the
  // count would be above 2.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "1 suspend"), 2);  // minimised and off the page
}

TEST(ThumbnailWorkerTest, StaleGenerationTouchesNothing) {
  WallFixture wall(1);
  ASSERT_TRUE(LaunchOne(wall));
  // These callbacks belong to generation 1. The cancellation raises the state to 2, so whatever
  // they report afterwards comes from a start that no longer counts.
  const ShellThumbnailSessionCallbacks callbacks = wall.session(1).callbacks();
  CancelThumbnailSlotStart(wall.manager().device_slots.at(1)->start_state);
  EXPECT_EQ(wall.start(1).start_generation.load(), 2);
  // Taken after the cancellation, so a post made by the cancellation itself is not counted against
  // the callbacks.
  const int posts_before = wall.shell()->dispatch_posts.load();
  callbacks.on_offer_ready(false);
  callbacks.on_first_frame();
  // For a current start this run end, without a stop request, would ask for a restart; here
  // start_pending has to stay false.
  callbacks.on_run_end(true, true, false);
  // A first frame of 180x320 would normally be stored, post a geometry message and reach the card.
  // The checks below cover all three.
  vykrtc::DecodedVideoFrame frame;
  frame.width = 180;
  frame.height = 320;
  callbacks.on_frame(frame);
  EXPECT_FALSE(wall.start(1).start_pending.load());
  EXPECT_FALSE(wall.start(1).start_inflight.load());
  EXPECT_EQ(wall.card(1).frames(), 0);
  EXPECT_EQ(wall.shell()->geometry_posts.load(), 0);
  EXPECT_EQ(wall.shell()->dispatch_posts.load(), posts_before);
  EXPECT_TRUE(wall.LogLinesWith(L"[thumb] start_inflight_release").empty());
  EXPECT_EQ(wall.manager().device_slots.at(1)->frame_state->frame_width.load(), 0);

  // A worker whose start was cancelled before it ran ends without a line.
  ShellThumbnailStartWorkerArgs args;
  // Built by hand with generation 1 while the state is already at 2, as for a worker that gets its
  // turn too late. It runs on this thread, so the checks need no wait.
  args.start_state = wall.manager().device_slots.at(1)->start_state;
  args.session = wall.manager().device_slots.at(1)->session;
  args.log = wall.state().log;
  args.device_id = 1;
  args.start_generation = 1;
  const auto lines_before = wall.LogLines().size();
  RunShellThumbnailStartWorker(args);
  EXPECT_EQ(wall.LogLines().size(), lines_before);
  // The one start is that of LaunchOne.
  EXPECT_EQ(wall.session(1).starts(), 1);
}

// The shared runtime can take long to make; a cancellation on the
// user-interface thread meanwhile returns at once, and the worker then starts
// nothing.
TEST(ThumbnailWorkerTest, CancelWhileTheSharedRuntimeIsBeingMadeReturnsAtOnce) {
  WallFixture wall(1);
  wall.AddSlots({1});
  // The worker reports through `creating` that it is inside the making of the runtime, and stays
  // there until the test sets `release`.
  std::atomic<bool> creating{false}, release{false};
  testing::HoldSharedRuntimeMaking(wall.manager(), creating, release);
  wall.start(1).start_pending.store(true);
  Dispatch(wall);
  ASSERT_TRUE(WaitUntil([&] { return creating.load(); }, 10s));
  // Lets the signal post again, so that the worker's end can show up as a post above posts_before.
  wall.manager().ResetDispatchSignal();
  const int posts_before = wall.shell()->dispatch_posts.load();

  // Cancelling on another thread turns a blocked cancellation into a timeout the test can report,
  // not a hang.
  auto cancel = std::async(std::launch::async,
                           [&] { CancelThumbnailSlotStart(wall.manager().device_slots.at(1)->start_state); });
  // The result is kept and checked later. An assertion that left the test here would destroy the
  // future, which waits for its task, while the runtime is still held.
  const bool returned = cancel.wait_for(2s) == std::future_status::ready;
  // Must come before cancel.wait(): a cancellation that did wait for the runtime could not end
  // otherwise.
  release.store(true);
  cancel.wait();
  EXPECT_TRUE(returned) << "the cancellation waited for the runtime";

  // Either a post or a wrong start ends this wait; the checks after it tell which one happened.
  ASSERT_TRUE(WaitUntil(
      [&] { return wall.shell()->dispatch_posts.load() > posts_before || wall.session(1).starts() > 0; }, 10s));
  // Leaves time for a start that would come just after the post.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(wall.session(1).starts(), 0);
  EXPECT_TRUE(wall.LogLinesWith(L"[thumb] start device_id=1").empty());
  // One from the launch and one from the cancellation.
  EXPECT_EQ(wall.start(1).start_generation.load(), 2);
  EXPECT_FALSE(wall.start(1).start_pending.load());
  EXPECT_FALSE(wall.start(1).start_inflight.load());
}

TEST(ThumbnailWorkerTest, ExactlyOneReleasePathWins) {
  // Twenty rounds with a fresh wall give the three threads different chances to overtake one
  // another.
  for (int round = 0; round < 20; ++round) {
    WallFixture wall(1);
    ASSERT_TRUE(LaunchOne(wall));
    const ShellThumbnailSessionCallbacks callbacks = wall.session(1).callbacks();
    // The signal has to be open again, or the winning release could not post and the count below
    // would not rise.
    wall.manager().ResetDispatchSignal();
    const int posts_before = wall.shell()->dispatch_posts.load();
    // Offer, first frame and run end can each give the place back. Run at once, they compete for
    // the same start_inflight flag.
    std::thread a([&] { callbacks.on_offer_ready(true); });
    std::thread b([&] { callbacks.on_first_frame(); });
    std::thread c([&] { callbacks.on_run_end(true, true, false); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wall.LogLinesWith(L"[thumb] start_inflight_release").size(), 1u);
    // The signal also merges posts until it is reset, so this count alone would not show a double
    // release; the single release line above does.
    EXPECT_EQ(wall.shell()->dispatch_posts.load(), posts_before + 1);
    // The first frame is logged whether or not its callback won the release.
    EXPECT_EQ(wall.LogLinesWith(L"[thumb] first_frame device_id=1 startup_ms=").size(), 1u);
  }
}

TEST(ThumbnailWorkerTest, GeometryMessageOnlyWhenTheFrameChanges) {
  WallFixture wall(1);
  ASSERT_TRUE(LaunchOne(wall));
  const ShellThumbnailSessionCallbacks callbacks = wall.session(1).callbacks();
  const ShellThumbnailSlotFrameState& geometry = *wall.manager().device_slots.at(1)->frame_state;
  // The first three columns go in and the rest is expected. Rotation is brought into 0 to 359: -90
  // gives 270 and 450 gives 90. A quarter turn swaps the sides, so 1920x1080 at 90 counts as
  // 1080x1920 and landscape is 0. `posts` is the running total, so a repeated number means that
  // the frame posted nothing.
  const struct {
    int width, height, rotation;
    int stored_rotation, landscape, posts;
  } frames[] = {
      {1920, 1080, 0, 0, 1, 1},    // from the initial state
      {1920, 1080, 0, 0, 1, 1},    // same again: nothing
      {1920, 1080, 90, 90, 0, 2},  // a quarter turn makes it portrait
      {1920, 1080, -90, 270, 0, 3},
      {1920, 1080, 450, 90, 0, 4},
      {180, 320, 0, 0, 0, 5},
      {180, 180, 0, 0, 0, 6},  // square: portrait
  };
  for (const auto& f : frames) {
    vykrtc::DecodedVideoFrame frame;
    frame.width = f.width;
    frame.height = f.height;
    frame.rotation = f.rotation;
    callbacks.on_frame(frame);
    EXPECT_EQ(geometry.frame_rotation.load(), f.stored_rotation) << f.rotation;
    EXPECT_EQ(geometry.landscape.load(), f.landscape) << f.width << "x" << f.height << " " << f.rotation;
    EXPECT_EQ(wall.shell()->geometry_posts.load(), f.posts) << f.width << "x" << f.height << " " << f.rotation;
  }
  // The card gets all seven frames, also the repeated one that posts no geometry message.
  EXPECT_EQ(wall.card(1).frames(), 7);
}

// A refused or throwing start, and a run that ends by itself, ask for the
// start again, after a wait that doubles up to 30 s and that a first frame
// starts over; the scheduler waits it out with one timer tick.
TEST(ThumbnailWorkerTest, StartsThatFailOrEndByThemselvesAskAgainAfterAGrowingDelay) {
  WallFixture wall(2);
  wall.AddSlots({1, 2});
  // The two ways a start can fail: device 1 refuses by returning false, device 2 throws. They
  // differ in the logged reason and are otherwise treated alike.
  wall.session(1).start_result = false;
  wall.session(2).throw_on_start = true;
  wall.start(1).start_pending.store(true);
  wall.start(2).start_pending.store(true);
  Dispatch(wall);
  ASSERT_TRUE(wall.WaitForLogLine(L"[thumb] start_restart_scheduled device_id=1 delay_s=1 reason=start_failed", 10s));
  ASSERT_TRUE(wall.WaitForLogLine(
      L"[thumb] start_restart_scheduled device_id=2 delay_s=1 reason=start_worker_exception", 10s));
  // A failed start gives its place back and stays pending, so the wait blocks no other launch.
  for (const std::int64_t device : {1, 2}) {
    EXPECT_TRUE(wall.start(device).start_pending.load()) << device;
    EXPECT_FALSE(wall.start(device).start_inflight.load()) << device;
  }
  // At least one, not two: failures close together share a single post.
  EXPECT_GE(wall.shell()->dispatch_posts.load(), 1);

  // Within the delay nothing is launched, and the timer is set for its end.
  wall.manager().ResetDispatchSignal();
  Dispatch(wall);
  // Both slots are still pending here and the line says pending=1, so this field cannot be read as
  // the number of waiting slots.
  EXPECT_EQ(wall.LogLinesWith(L"[thumb-scheduler] dispatch_end").back(),
            L"[thumb-scheduler] dispatch_end pending=1 inflight=0 reschedule=1");
  const int interval = wall.shell()->TimerInterval(kShellTimerThumbnailDispatch);
  // Above 120 ms shows that the delay sets the timer and not the plain retry. The 1 s delay is
  // already running, so at most 1000 ms are left.
  EXPECT_GT(interval, 120);
  EXPECT_LE(interval, 1000);
  EXPECT_EQ(wall.session(1).starts(), 1);
  EXPECT_EQ(wall.session(2).starts(), 1);

  // Once it has passed the start is launched again.
  wall.session(1).start_result = true;
  wall.session(2).throw_on_start = false;
  // Each poll runs a pass, as the timer would. Passes before the delay has ended launch nothing,
  // and the counts reach 2 with the first pass after it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        Dispatch(wall);
        return wall.session(1).starts() == 2 && wall.session(2).starts() == 2;
      },
      10s));

  // Runs that end without a stop double the delay each time, up to 30 s.
  std::vector<std::int32_t> delays;
  // The failed start has already used the 1 s delay, so the series goes on with 2, 4, 8 and 16;
  // the next step would be 32 and is cut to 30, where it stays.
  for (int run = 0; run < 7; ++run) {
    wall.session(1).callbacks().on_run_end(true, false, false);
    delays.push_back(wall.start(1).restart_delay_s.load());
    wall.start(1).start_inflight.store(true);  // as a launch would
  }
  EXPECT_EQ(delays, (std::vector<std::int32_t>{2, 4, 8, 16, 30, 30, 30}));
  // A first frame starts the series over; a stopped run asks for nothing.
  wall.session(1).callbacks().on_first_frame();
  // The loop's last run end left this flag set. It is cleared by hand so that the next check shows
  // what the stopped run does.
  wall.start(1).start_pending.store(false);
  wall.session(1).callbacks().on_run_end(true, true, true);
  EXPECT_FALSE(wall.start(1).start_pending.load());
  wall.session(1).callbacks().on_run_end(true, true, false);
  // Back to 1 s, not another 30, because the first frame came in between.
  EXPECT_EQ(wall.start(1).restart_delay_s.load(), 1);
  EXPECT_TRUE(wall.start(1).start_pending.load());
}

TEST(ThumbnailWorkerTest, RunEndBeforeAnyOfferReleasesWithItsReason) {
  WallFixture wall(1);
  ASSERT_TRUE(LaunchOne(wall));
  wall.session(1).callbacks().on_run_end(false, false, true);
  // A release by run end also logs whether a first frame was seen and a stop requested, which the
  // offer_ready line does not.
  EXPECT_EQ(wall.LogLinesWith(L"[thumb] start_inflight_release").back(),
            L"[thumb] start_inflight_release device_id=1 reason=run_end has_offer=0 saw_first_frame=0 "
            L"stop_requested=1");
  // The run was stopped on request, so no restart is asked for although it ended without an offer.
  EXPECT_FALSE(wall.start(1).start_pending.load());
  EXPECT_FALSE(wall.start(1).start_inflight.load());
  // Offer callback without an offer after a release: nothing more.
  wall.session(1).callbacks().on_offer_ready(false);
  EXPECT_FALSE(wall.start(1).start_pending.load());
}

TEST(ThumbnailDispatchSignalTest, OnePostPerBurstAndNoneForAGoneWindow) {
  testing::FakeShellLink shell;
  ShellThumbnailStartDispatchSignal signal;
  // The first call posts; the second finds the signal already posted and does nothing until Reset.
  signal.Signal(&shell);
  signal.Signal(&shell);
  EXPECT_EQ(shell.dispatch_posts.load(), 1);
  signal.Reset();
  signal.Signal(&shell);
  EXPECT_EQ(shell.dispatch_posts.load(), 2);
  signal.Reset();
  shell.alive.store(false);
  signal.Signal(&shell);
  signal.Signal(nullptr);
  EXPECT_EQ(shell.dispatch_posts.load(), 2);
  // A signal that could not post must not count as posted, or it would hold back later ones.
  EXPECT_FALSE(signal.posted());
}

TEST(ThumbnailSlotTest, EnsureAddsOnlyWhatIsMissingAndCancelRaisesTheGenerationByOne) {
  auto journal = std::make_shared<testing::CardJournal>();
  // Counting the factory calls shows whether a part was made anew, which comparing pointers could
  // miss for a part that was reset.
  int cards_made = 0;
  int sessions_made = 0;
  ThumbnailSlotFactories factories;
  factories.make_card = [&] {
    ++cards_made;
    return std::make_shared<testing::FakeCard>(journal, 5);
  };
  factories.make_session = [&] {
    ++sessions_made;
    return std::make_shared<testing::FakeWallSession>();
  };
  std::unique_ptr<ShellThumbnailSlot> slot;
  EnsureThumbnailSlot(slot, factories);
  const auto card = slot->card;
  const auto start = slot->start_state;
  EnsureThumbnailSlot(slot, factories);
  EXPECT_EQ(slot->card, card);
  EXPECT_EQ(slot->start_state, start);
  // Takes away two parts and leaves the card and the start state, so the next call has a
  // half-filled slot to complete.
  slot->session.reset();
  slot->frame_state.reset();
  EnsureThumbnailSlot(slot, factories);
  EXPECT_EQ(cards_made, 1);
  // One session from the first call and one after the reset; the second call, on a full slot, made
  // none.
  EXPECT_EQ(sessions_made, 2);
  EXPECT_TRUE(slot->frame_state);

  start->start_pending.store(true);
  start->start_inflight.store(true);
  // Starting from 41 tells a raise by one from a reset to a fixed value. Were the number set back,
  // callbacks of an earlier start could match again.
  start->start_generation.store(41);
  start->restart_delay_s.store(8);
  // The 8 s delay and its end are set together, as for a slot that waits for a restart; the
  // cancellation has to clear both.
  start->not_before_ms.store(ThumbnailSteadyMs() + 8000);
  CancelThumbnailSlotStart(start);
  EXPECT_EQ(start->start_generation.load(), 42);
  EXPECT_EQ(start->restart_delay_s.load(), 0);
  EXPECT_EQ(start->not_before_ms.load(), 0);
  EXPECT_FALSE(start->start_pending.load());
  EXPECT_FALSE(start->start_inflight.load());
  // A missing start state has to be accepted without a crash.
  CancelThumbnailSlotStart(nullptr);
}

}  // namespace
}  // namespace velmora::app
