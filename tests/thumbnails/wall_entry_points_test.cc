// The wall's entry points and its sync over fake cards and sessions, with a
// viewport widget on the offscreen platform.
#include "app/thumbnails/thumbnail_entry_points.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <thread>

#include "tests/thumbnails/wall_test_support.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

class OffscreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "wall_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenEnvironment);

velmora::LeaseRecord ActiveLease(std::int64_t device, std::int64_t id, const char* end = "2099-01-01T00:00:00Z") {
  velmora::LeaseRecord lease;
  lease.id = id;
  lease.device_id = device;
  lease.end_at = end;
  return lease;
}

class WallEntryTest : public ::testing::Test {
 protected:
  WallEntryTest() : wall_(4) {
    ShellState& state = wall_.state();
    state.device_viewport_rect = {100, 50, 900, 700};
    for (int i = 0; i < 4; ++i) {
      const std::int32_t left = 100 + i * 200;
      state.card_rects_by_device.push_back({left, 50, left + 190, 390});
      state.preview_rects_by_device.push_back({left + 4, 54, left + 186, 386});
    }
    state.device_filter.filtered_indices = {0, 1, 2, 3};
    // Devices 1 and 2 are rented; device 3 is rented but hidden by the filter.
    state.account.leases = {ActiveLease(1, 11), ActiveLease(2, 12), ActiveLease(3, 13)};
    state.card_rects_by_device[2] = {};
    state.preview_rects_by_device[2] = {};
    context_.shell = wall_.shell();
    context_.state = &state;
    context_.viewport = &viewport_;
    context_.factories.make_card = [this] {
      auto card = std::make_shared<testing::FakeCard>(wall_.journal(), 0);
      cards_.push_back(card);
      return card;
    };
    context_.factories.make_session = [this] {
      auto session = std::make_shared<testing::FakeWallSession>();
      sessions_.push_back(session);
      return session;
    };
  }
  ~WallEntryTest() override {
    // A manager still present goes through its shutdown like at exit.
    if (BeginThumbnailShutdown(context_)) {
      testing::WaitUntil([&] { return wall_.shell()->TakePostedContext() != nullptr; }, 10s);
    }
  }

  ShellThumbnailManager* Manager() { return wall_.state().runtime->thumbnail_manager; }
  ShellThumbnailSlot& Slot(std::int64_t device) { return *Manager()->device_slots.at(device); }
  testing::FakeWallSession& SessionOf(std::int64_t device) {
    return static_cast<testing::FakeWallSession&>(*Slot(device).session);
  }
  std::size_t Count(const std::string& entry) {
    const auto journal = wall_.journal()->Entries();
    return static_cast<std::size_t>(std::count(journal.begin(), journal.end(), entry));
  }

  testing::WallFixture wall_;
  QWidget viewport_;
  ThumbnailWallContext context_;
  std::vector<std::shared_ptr<testing::FakeCard>> cards_;
  std::vector<std::shared_ptr<testing::FakeWallSession>> sessions_;
};

TEST_F(WallEntryTest, SyncMakesASlotPerShownDeviceAndAsksForStartsOfRentedOnes) {
  SyncThumbnailManager(context_);
  ASSERT_NE(Manager(), nullptr);
  EXPECT_EQ(Manager()->device_slots.size(), 4u);
  EXPECT_TRUE(Slot(1).start_state->start_pending.load());
  EXPECT_TRUE(Slot(2).start_state->start_pending.load());
  EXPECT_TRUE(Slot(3).start_state->start_pending.load());  // hidden by the filter, still started
  EXPECT_FALSE(Slot(4).start_state->start_pending.load());  // no lease
  EXPECT_EQ(wall_.shell()->dispatch_posts.load(), 1);
  // The card of device 1 lies at its place in the viewport.
  EXPECT_EQ(Slot(1).card->HostRect(), (ShellRect{0, 0, 190, 340}));
  EXPECT_EQ(Slot(4).label, L"");
  EXPECT_EQ(Count("1 layout"), 1u);
  EXPECT_EQ(wall_.LogLinesWith(L"[thumb-sync] initialize_manager").size(), 1u);

  // A second sync keeps the slots and asks for nothing new.
  SyncThumbnailManager(context_);
  EXPECT_EQ(Manager()->device_slots.size(), 4u);
  EXPECT_EQ(sessions_.size(), 4u);
}

// The scheduler ran while another page was shown and launched nothing: the
// wall shown again wakes it for the starts still waiting, though it asks
// for no new one; a wall whose leased starts are all launched does not.
TEST_F(WallEntryTest, TheWallShownAgainWakesTheSchedulerForStartsLeftWaiting) {
  SyncThumbnailManager(context_);
  ASSERT_EQ(wall_.shell()->dispatch_posts.load(), 1);
  wall_.state().active_page = 2;
  SyncThumbnailManager(context_);
  DispatchPendingThumbnailStarts(context_);
  EXPECT_EQ(SessionOf(1).starts(), 0);
  wall_.state().active_page = kDevicePage;
  SyncThumbnailManager(context_);
  EXPECT_EQ(wall_.shell()->dispatch_posts.load(), 2);

  // Every leased start launched: nothing to wake it for.
  Manager()->ResetDispatchSignal();
  for (const std::int64_t device : {1, 2, 3}) {
    Slot(device).start_state->start_pending.store(false);
    Slot(device).start_state->start_inflight.store(true);
  }
  SyncThumbnailManager(context_);
  EXPECT_EQ(wall_.shell()->dispatch_posts.load(), 2);
}

TEST_F(WallEntryTest, ALeaseThatEndsStopsItsCardsStream) {
  SyncThumbnailManager(context_);
  SessionOf(2).SetRunning(true);
  Slot(2).start_state->start_pending.store(false);
  wall_.state().account.leases = {ActiveLease(1, 11), ActiveLease(3, 13)};
  SyncThumbnailManager(context_);
  EXPECT_EQ(Count("2 reset"), 1u);
  EXPECT_EQ(SessionOf(2).stop_requests(), 1);
  EXPECT_FALSE(Slot(2).start_state->start_pending.load());
  EXPECT_FALSE(SessionOf(2).IsRunning());
}

TEST_F(WallEntryTest, OtherPagesSuspendAndAnEmptyListRemovesEverySlot) {
  SyncThumbnailManager(context_);
  wall_.state().active_page = 2;
  wall_.shell()->StartTimer(kShellTimerThumbnailDispatch, 120);
  SyncThumbnailManager(context_);
  EXPECT_EQ(wall_.shell()->TimerInterval(kShellTimerThumbnailDispatch), 0);
  EXPECT_EQ(wall_.LogLinesWith(L"[thumb-sync] suspend_non_thumbnail_page nav=2").size(), 1u);
  const auto journal = wall_.journal()->Entries();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "1 suspend"), 1);

  // A session whose run will not end (a booking that takes its time): the
  // removal hands it over and returns while its stop still waits.
  testing::FakeWallSession& stuck = *sessions_.front();
  stuck.stuck.store(true);
  std::thread release([&stuck] {
    std::this_thread::sleep_for(5s);
    stuck.stuck.store(false);
  });
  wall_.state().active_page = kDevicePage;
  wall_.state().account.devices.clear();
  wall_.state().card_rects_by_device.clear();
  wall_.state().preview_rects_by_device.clear();
  SyncThumbnailManager(context_);
  EXPECT_TRUE(stuck.stuck.load()) << "the sync waited for the session";
  EXPECT_TRUE(Manager()->device_slots.empty());
  EXPECT_EQ(Count("1 destroy") + Count("2 destroy") + Count("3 destroy") + Count("4 destroy"), 4u);
  release.join();
  EXPECT_TRUE(Manager()->reaper->WaitIdle(5s));
  for (const auto& session : sessions_) EXPECT_EQ(session->stops(), 1);
}

TEST_F(WallEntryTest, LostDashboardSessionShutsTheManagerDown) {
  SyncThumbnailManager(context_);
  wall_.state().runtime->session_token.clear();
  SyncThumbnailManager(context_);  // under ASan: the manager is gone, and nothing touches it afterwards
  EXPECT_EQ(Manager(), nullptr);
  EXPECT_TRUE(wall_.state().runtime->thumbnail_shutdown_pending);
  EXPECT_EQ(wall_.LogLinesWith(L"[thumb-sync] async_shutdown(view/token) active_view_dashboard=1 token_empty=1").size(),
            1u);
  ASSERT_TRUE(testing::WaitUntil([&] { return wall_.LogLinesWith(L"[thumb-exit] wait_sessions_end").size() == 1; }, 10s));
  EXPECT_TRUE(BeginThumbnailShutdown(context_));  // pending: true at once, nothing new
  EXPECT_EQ(wall_.LogLinesWith(L"[thumb-exit] begin").size(), 1u);
}

TEST_F(WallEntryTest, GuardsOfTheEntryPoints) {
  wall_.state().runtime->logout_in_progress = true;
  SyncThumbnailManager(context_);
  EXPECT_EQ(Manager(), nullptr);
  EXPECT_EQ(wall_.LogLinesWith(L"[thumb-sync] block_exit_cleanup").size(), 1u);
  wall_.state().runtime->logout_in_progress = false;

  SyncThumbnailManager(context_);
  ASSERT_NE(Manager(), nullptr);
  // A sign-out running: the dispatch kills its timer and launches nothing.
  wall_.state().runtime->logout_in_progress = true;
  wall_.shell()->StartTimer(kShellTimerThumbnailDispatch, 120);
  DispatchPendingThumbnailStarts(context_);
  EXPECT_EQ(wall_.shell()->TimerInterval(kShellTimerThumbnailDispatch), 0);
  EXPECT_EQ(SessionOf(1).starts(), 0);
  wall_.state().runtime->logout_in_progress = false;

  // A refresh restart shuts the manager down; while that shutdown belongs to
  // this sign-in, no new wall is built.
  EXPECT_TRUE(RestartThumbnailsAfterRefresh(context_));
  EXPECT_EQ(Manager(), nullptr);
  SyncThumbnailManager(context_);
  EXPECT_EQ(Manager(), nullptr);
  EXPECT_EQ(wall_.LogLinesWith(L"[thumb-sync] block_current_cleanup").size(), 1u);
  // A new sign-in (another generation) is not held up by the old shutdown.
  wall_.state().runtime->session_generation += 1;
  SyncThumbnailManager(context_);
  EXPECT_NE(Manager(), nullptr);
  EXPECT_FALSE(wall_.state().runtime->thumbnail_shutdown_pending);
}

// The shutdown of an earlier sign-in's wall, forgotten by a new sign-in,
// is still running when the exit shuts the new wall down: the exit waits
// for both, whichever ends first.
TEST_F(WallEntryTest, AnExitDuringAnEarlierShutdownWaitsForBoth) {
  SyncThumbnailManager(context_);
  ASSERT_TRUE(RestartThumbnailsAfterRefresh(context_));
  wall_.state().runtime->session_generation += 1;
  SyncThumbnailManager(context_);
  ASSERT_NE(Manager(), nullptr);
  EXPECT_TRUE(BeginThumbnailShutdown(context_));
  std::vector<std::unique_ptr<ShellThumbnailShutdownContext>> posted;
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        if (auto context = wall_.shell()->TakePostedContext()) posted.push_back(std::move(context));
        return posted.size() == 2;
      },
      10s));
  std::vector<bool> ends;
  for (auto& context : posted) {
    bool ended = AcceptThumbnailShutdownContext(wall_.shell().get(), &wall_.state(), std::move(context));
    while (!ended && wall_.state().runtime->thumbnail_shutdown != nullptr) {
      ended = DestroyNextShutdownCard(wall_.shell().get(), &wall_.state());
    }
    ends.push_back(ended);
    if (!ended) {
      EXPECT_TRUE(wall_.state().runtime->thumbnail_shutdown_pending);
    }
  }
  EXPECT_EQ(ends, (std::vector<bool>{false, true}));
  EXPECT_FALSE(wall_.state().runtime->thumbnail_shutdown_pending);
}

TEST_F(WallEntryTest, LandscapeChoiceAndFrameGeometry) {
  SyncThumbnailManager(context_);
  ShellState& state = wall_.state();
  EXPECT_FALSE(RefreshThumbnailFrameGeometry(&state) && state.card_landscape_flags[0]);
  ShellThumbnailSlotFrameState& frame = *Slot(1).frame_state;
  frame.frame_width.store(1080);
  frame.frame_height.store(1920);
  frame.frame_rotation.store(90);
  EXPECT_TRUE(RefreshThumbnailFrameGeometry(&state));  // undecided: rotated portrait frame looks landscape
  EXPECT_TRUE(state.card_landscape_flags[0]);
  EXPECT_EQ(state.thumbnail_frame_rotations[0], 90);
  frame.frame_rotation.store(270);
  EXPECT_FALSE(RefreshThumbnailFrameGeometry(&state));  // only the rotation changed
  EXPECT_EQ(state.thumbnail_frame_rotations[0], 270);
  state.prefs.portrait_thumbnail_modes[1] = true;
  EXPECT_TRUE(RefreshThumbnailFrameGeometry(&state));
  EXPECT_FALSE(state.card_landscape_flags[0]);
  state.prefs.landscape_thumbnail_modes[2] = true;
  Slot(2).frame_state->landscape.store(0);
  EXPECT_TRUE(RefreshThumbnailFrameGeometry(&state));
  EXPECT_TRUE(state.card_landscape_flags[1]);

  const struct {
    std::int32_t landscape, width, height, rotation;
    bool result;
  } cases[] = {{1, 0, 0, 0, true},        {0, 1920, 1080, 0, false},   {-1, 0, 0, 0, false},
               {-1, 1920, 1080, 0, true}, {-1, 1920, 1080, 90, false}, {-1, 1080, 1920, -90, true},
               {-1, 500, 500, 0, false}};
  for (const auto& c : cases) {
    ShellThumbnailSlotFrameState f;
    f.landscape.store(c.landscape);
    f.frame_width.store(c.width);
    f.frame_height.store(c.height);
    f.frame_rotation.store(c.rotation);
    EXPECT_EQ(FrameStateIsLandscape(&f), c.result) << c.landscape << " " << c.width << "x" << c.height;
  }
  EXPECT_FALSE(FrameStateIsLandscape(nullptr));
}

}  // namespace
}  // namespace velmora::app
