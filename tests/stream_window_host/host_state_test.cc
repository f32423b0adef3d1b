// Parts of the host that need its state but no window: where a click lands
// while a new orientation waits, the renderer fuse, the render thread with a
// busy presenter, a refused switch and the bounded shutdown, also when a
// switch preparation outlives it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/text_conversion.h"
#include "app/presenters/presenter_renderer.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/frame_submission.h"
#include "app/foundation/product_identity.h"
#include "app/stream_window_host/controller_start.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_identity.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/host_shutdown.h"
#include "app/stream_window_host/render_thread.h"
#include "app/stream_window_host/renderer_recovery.h"
#include "app/stream_window_host/switch_preparation.h"
#include "app/stream_window_host/touch_input.h"
#include "app/stream_window_host/window_state.h"
#include "platform/unique_fd.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace velmora::app::stream_window_host {
namespace {

using namespace std::chrono_literals;

class HostStateTest : public ::testing::Test {
 protected:
  HostStateTest() {
    state_.events = std::make_unique<HostEventTarget>([](HostEvent&) {});
    state_.events->SetWindowOpen(true);
    window_state_->log = MakeHostLogSink(L"");
    state_.window_state = window_state_;
  }

  AppState state_;
  std::shared_ptr<WindowState> window_state_ = std::make_shared<WindowState>();
};

TEST_F(HostStateTest, AClickMapsOverThePictureOnScreenWhileANewOrientationWaits) {
  // A portrait picture is shown; a landscape frame arrived and waits for the
  // window to turn.
  state_.frame_width = 1280;
  state_.frame_height = 720;
  state_.shown_width = 720;
  state_.shown_height = 1280;
  state_.content_inset_top.store(37);
  const presenters::PixelRect area{0, 0, 400, 837};  // 800 pixels of picture below the band
  const auto point = MapClientPointToVideo(state_, area, 100, 37 + 600, /*clamp=*/false);
  ASSERT_TRUE(point);
  EXPECT_DOUBLE_EQ(point->x, 0.25);
  EXPECT_DOUBLE_EQ(point->y, 0.75);
  EXPECT_EQ(point->width, 720);
  EXPECT_EQ(point->height, 1280);
  EXPECT_FALSE(MapClientPointToVideo(state_, area, 100, 10, false)) << "the title bar's band is no picture";
  state_.shown_width = 0;
  EXPECT_FALSE(MapClientPointToVideo(state_, area, 100, 400, false)) << "nothing shown yet";
}

TEST_F(HostStateTest, TheFuseNamesThePresenterThatFailedAndActsOnce) {
  window_state_->renderer_name = L"OpenGL Presenter";
  DisableRendererAfterFailure(state_, window_state_, L"gl_context_lost:0x92BB");
  const std::wstring first = window_state_->status_text;
  EXPECT_TRUE(state_.video_disabled.load());
  EXPECT_NE(first.find(L"OpenGL Presenter was automatically disabled"), std::wstring::npos);
  EXPECT_NE(first.find(L"Failure: gl_context_lost:0x92BB"), std::wstring::npos);
  EXPECT_EQ(first.find(L"D3D12"), std::wstring::npos);
  EXPECT_EQ(first.find(L"AMD"), std::wstring::npos);
  EXPECT_NE(window_state_->window_title.find(L"(Renderer Disabled)"), std::wstring::npos);
  DisableRendererAfterFailure(state_, window_state_, L"another");
  EXPECT_EQ(window_state_->status_text, first);
}

// A renderer with nothing behind it; what a pass does is the test's.
class TestRenderer : public presenters::PresenterRenderer {
 public:
  std::string_view log_tag() const override { return "[scripted]"; }
  std::string_view error_prefix() const override { return "scripted_"; }
  presenters::ContentRectRule content_rule() const override {
    return presenters::ContentRectRule::kWholeClientWhenEmpty;
  }
  bool HasDeviceObjects() const override { return true; }
  void FinishPendingWork(bool, presenters::PresenterLog&) override {}
  void ReleaseDeviceObjects(presenters::PresenterLog&) override {}
};

// Answers busy to its first passes (a drawable that cannot take a frame yet),
// then presents.
class BusyFirstRenderer : public TestRenderer {
 public:
  explicit BusyFirstRenderer(int busy_passes) : busy_passes_(busy_passes) {}
  presenters::RenderStep Render(const presenters::RenderPass&, presenters::PresenterLog&) override {
    if (passes_++ < busy_passes_) return {presenters::kNotReady, "scripted_drawable_busy"};
    return {};
  }

 private:
  const int busy_passes_;
  int passes_ = 0;  // render thread only
};

// A local port that takes connections into its backlog and never answers:
// a bootstrap against it waits until it is stopped.
class SilentListener {
 public:
  SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket_.get() < 0 || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(socket_.get(), 8) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  int port() const { return port_; }

 private:
  platform::UniqueFd socket_;
  int port_ = 0;
};

TEST_F(HostStateTest, AStartThatIsRefusedShowsTheStartFailedNoticeAndBlocksInput) {
  // The render thread has a presenter to wait on, so that it stays out of
  // the notices this test reads.
  state_.presenter = presenters::VideoPresenter::CreateWithRenderer(std::make_unique<BusyFirstRenderer>(0));
  const std::wstring notice =
      L"Controller startup failed before the RTC session worker could launch.\r\n\r\nBuild: " + BuildLabel();
  const auto expect_notice = [&](const char* what) {
    EXPECT_TRUE(state_.video_disabled.load()) << what;
    EXPECT_TRUE(IsStoppingOrVideoDisabled(state_)) << what << ": input is blocked";
    std::lock_guard lock(window_state_->state_mutex);
    EXPECT_EQ(window_state_->window_title, FormatTitleWithStatus(L"Start Failed")) << what;
    EXPECT_EQ(window_state_->status_text, notice) << what;
  };
  // No controller session could be made.
  EXPECT_FALSE(StartPrimaryController(state_, "/nonexistent/probe.stream.json"));
  expect_notice("without a controller");

  // A second start of a running controller is refused; the first one runs
  // on, waiting for a booking that never answers.
  const SilentListener service;
  ASSERT_NE(service.port(), 0);
  velmora::testing::TempFolder folder;
  const std::string config = (folder.path() / "probe.stream.json").string();
  std::ofstream(config) << R"({"api_base_url": "http://127.0.0.1:)" << service.port()
                        << R"(", "user_token": "t", "device_id": 7, "transport_mode": "direct"})";
  state_.config_path = config;
  state_.video_disabled.store(false);
  window_state_->window_title.clear();
  state_.controller = std::make_unique<ControllerSession>();
  EXPECT_TRUE(StartControllerSession(state_));
  EXPECT_FALSE(StartPrimaryController(state_, state_.config_path));
  expect_notice("started twice");
  state_.controller->Stop();
  state_.shutdown_event.Set();
  if (std::thread render = TakeRenderThread(state_); render.joinable()) render.join();
}

TEST_F(HostStateTest, RecoveryResetsFirstRelaunchesOnceForALostContextAndElseGivesUp) {
  struct Case {
    const char* what;
    bool smoke_test;
    bool reset_attempted;
    bool relaunch_started;
    int relaunch_attempt;
    const wchar_t* reason;
    RecoveryAction action;
  };
  const Case cases[] = {
      {"first failure", false, false, false, 0, L"gl_draw_failed", RecoveryAction::kReset},
      {"first failure, context lost", false, false, false, 0, L"gl_context_lost:0x92BB", RecoveryAction::kReset},
      {"again after the reset", false, true, false, 0, L"gl_draw_failed", RecoveryAction::kFuse},
      {"context lost after the reset", false, true, false, 0, L"gl_context_lost:0x92BB", RecoveryAction::kRelaunch},
      {"a relaunch already started", false, true, true, 0, L"gl_context_lost:0x92BB", RecoveryAction::kFuse},
      {"a relaunched copy", false, true, false, 1, L"gl_context_lost:0x92BB", RecoveryAction::kFuse},
      {"a relaunched copy's first failure", false, false, false, 1, L"gl_context_lost", RecoveryAction::kReset},
      {"smoke test", true, false, false, 0, L"gl_context_lost:0x92BB", RecoveryAction::kFuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideRecoveryAction(c.smoke_test, c.reset_attempted, c.relaunch_started, c.relaunch_attempt, c.reason),
              c.action)
        << c.what;
  }

  // In the host: the first failure resets and goes on, the second fuses.
  window_state_->renderer_name = L"Software Presenter";
  DecideRendererRecovery(state_, window_state_, L"sw_present_failed", 7);
  EXPECT_TRUE(state_.renderer_reset_attempted);
  EXPECT_FALSE(state_.video_disabled.load()) << "the picture goes on after a reset";
  DecideRendererRecovery(state_, window_state_, L"sw_present_failed", 8);
  EXPECT_TRUE(state_.video_disabled.load());
  EXPECT_FALSE(state_.relaunch_started) << "only a lost context relaunches";
  std::lock_guard lock(window_state_->state_mutex);
  EXPECT_NE(window_state_->window_title.find(L"(Renderer Disabled)"), std::wstring::npos);
}

TEST_F(HostStateTest, AFrameABusyPassLeftPendingIsDrawnWithoutANewOne) {
  state_.presenter = presenters::VideoPresenter::CreateWithRenderer(std::make_unique<BusyFirstRenderer>(3));
  state_.render_thread = std::thread([this] { RenderThreadMain(state_, window_state_); });
  vykrtc::DecodedVideoFrame frame;
  frame.frame_id = 1;
  frame.width = 720;
  frame.height = 1280;
  ASSERT_TRUE(state_.presenter.SubmitFrame(frame));
  WakeRenderThread(state_);
  // The stream then stands still: no further frame, no further wake.
  const auto presented = [this] {
    std::lock_guard lock(window_state_->state_mutex);
    return window_state_->stats.total_presented;
  };
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (presented() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  state_.shutdown_event.Set();
  state_.render_thread.join();
  EXPECT_EQ(presented(), 1u);
  std::lock_guard lock(window_state_->state_mutex);
  EXPECT_EQ(window_state_->stats.present_busy, 3u);
  EXPECT_FALSE(state_.presenter.HasPendingFrame());
}

// Plays one outcome per pass from a script: 'P' presents, 'D' fails the
// draw itself (a GL error after drawing), 'O' fails in another way that asks
// for no recovery.
class ScriptedRenderer : public TestRenderer {
 public:
  explicit ScriptedRenderer(std::string script) : script_(std::move(script)) {}
  presenters::RenderStep Render(const presenters::RenderPass&, presenters::PresenterLog&) override {
    const char outcome = pass_ < script_.size() ? script_[pass_] : 'P';
    ++pass_;
    if (outcome == 'D') return {presenters::kFailed, "gl_draw_failed:0x502"};
    if (outcome == 'O') return {presenters::kFailed, "scripted_upload_skipped"};
    return {};
  }

 private:
  const std::string script_;
  size_t pass_ = 0;
};

TEST_F(HostStateTest, ADrawFailingOnEveryPassIsResetThenFused) {
  const struct {
    const char* script;
    bool reset;
    bool fused;
  } cases[] = {
      {"D", false, false},      // once may pass
      {"DD", true, false},      // again: the presenter is reset
      {"DDD", true, true},      // and after the reset: the fuse
      {"DPD", false, false},    // a present between starts over
      {"DODPD", false, false},  // another failure between starts over
      {"DDPDD", true, false},   // a present clears the reset too: reset again, no fuse
  };
  for (const auto& c : cases) {
    velmora::testing::TempFolder folder;
    const auto file = folder.path() / "host.log";
    auto window_state = std::make_shared<WindowState>();
    window_state->log = MakeHostLogSink(Utf8ToWide(file.string()));
    AppState state;
    state.events = std::make_unique<HostEventTarget>([](HostEvent&) {});
    state.window_state = window_state;
    state.presenter = presenters::VideoPresenter::CreateWithRenderer(std::make_unique<ScriptedRenderer>(c.script));
    uint64_t id = 0;
    for (size_t pass = 0; pass < std::string(c.script).size(); ++pass) {
      vykrtc::DecodedVideoFrame frame;
      frame.frame_id = ++id;
      frame.width = 720;
      frame.height = 1280;
      ASSERT_TRUE(state.presenter.SubmitFrame(frame)) << c.script;
      RenderOnce(state, window_state);
    }
    const std::string log = velmora::testing::ReadFileBytes(file);
    const size_t first_reset = log.find("[renderer-recover] reset_after_present_failure reason=gl_draw_failed");
    EXPECT_EQ(first_reset != std::string::npos, c.reset) << c.script << "\n" << log;
    EXPECT_EQ(state.video_disabled.load(), c.fused) << c.script << "\n" << log;
    if (c.fused) {
      EXPECT_NE(log.find("[renderer-fuse] reason=gl_draw_failed:0x502"), std::string::npos) << log;
    }
  }
}

TEST_F(HostStateTest, ASwitchRefusedWhileAPreparationRunsChangesNothing) {
  std::atomic<bool> release{false};
  state_.restart_prepare_thread = std::thread([&] {
    while (!release.load()) std::this_thread::sleep_for(5ms);
  });
  state_.controller = std::make_unique<ControllerSession>();
  const std::uint64_t generation = state_.controller_generation.load();
  EXPECT_FALSE(BeginResetStreamState(state_, L"refresh", 1));
  EXPECT_EQ(state_.controller_generation.load(), generation) << "the running stream's callbacks stay current";
  EXPECT_FALSE(state_.video_disabled.load()) << "the window keeps its picture";
  EXPECT_TRUE(state_.controller) << "the running controller stays installed";
  release.store(true);
  state_.restart_prepare_thread.join();
}

TEST_F(HostStateTest, AShutdownLeavesTheRenderThreadToAPreparationStillJoiningIt) {
  velmora::testing::TempFolder folder;
  const auto file = folder.path() / "velmora_controller_app.log";
  window_state_->log = MakeHostLogSink(Utf8ToWide(file.string()));
  const auto wait_for_line = [&](const std::string& text, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (velmora::testing::ReadFileBytes(file).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  };
  // A render thread that takes longer to see the stop than the shutdown
  // gives the preparation.
  std::atomic<bool> release{false};
  std::atomic<bool> render_ended{false};
  state_.render_thread = std::thread([&] {
    while (!release.load()) std::this_thread::sleep_for(5ms);
    render_ended.store(true);
  });
  ASSERT_TRUE(BeginResetStreamState(state_, L"refresh", 1));
  ASSERT_TRUE(wait_for_line("restart_quiesce_render_join_begin", 30s));
  state_.events->SetWindowOpen(false);
  EXPECT_FALSE(ShutdownHost(state_, window_state_, /*fast=*/false)) << "the preparation outlived its bound";
  EXPECT_FALSE(render_ended.load());
  EXPECT_EQ(velmora::testing::ReadFileBytes(file).find("joining_render_thread"), std::string::npos)
      << "the shutdown reached for the thread the preparation is joining";
  // The preparation, left running, still owns the join and ends normally.
  release.store(true);
  ASSERT_TRUE(wait_for_line("step=prepare_session failed=post_complete", 30s)) << velmora::testing::ReadFileBytes(file);
  EXPECT_TRUE(render_ended.load());
  EXPECT_TRUE(wait_for_line("restart_quiesce_render_join_end", 0s));
}

TEST_F(HostStateTest, ANewStreamIsPreparedOnlyAfterTheParkedControllersStopped) {
  // An earlier switch parked a controller it could not make ready (it may
  // still hold the device's session); the restore that follows must not
  // re-arm for a new controller before that one stopped.
  velmora::testing::TempFolder folder;
  const auto file = folder.path() / "velmora_controller_app.log";
  window_state_->log = MakeHostLogSink(Utf8ToWide(file.string()));
  state_.retired_controllers.push_back(std::make_unique<ControllerSession>());
  const auto id = state_.switch_state.Begin(L"restore", std::nullopt, std::nullopt, std::nullopt,
                                            std::chrono::steady_clock::now());
  ASSERT_TRUE(id);
  ASSERT_TRUE(BeginResetStreamState(state_, L"restore", *id));
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (velmora::testing::ReadFileBytes(file).find("step=prepare_session end") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  JoinPrepareThread(state_);
  const std::string log = velmora::testing::ReadFileBytes(file);
  const size_t stopped = log.find("step=stop_parked_controllers end");
  const size_t rearmed = log.find("step=reset_render begin");
  ASSERT_NE(stopped, std::string::npos) << log;
  ASSERT_NE(rearmed, std::string::npos) << log;
  EXPECT_LT(stopped, rearmed);
  std::lock_guard lock(state_.retired_controllers_mutex);
  EXPECT_TRUE(state_.retired_controllers.empty()) << "the stopped controllers are gone, not left for the shutdown";
}

TEST(HostShutdown, ParallelStopsAreBounded) {
  const auto started = std::chrono::steady_clock::now();
  std::atomic<int> quick{0};
  EXPECT_FALSE(RunInParallelWithin({[] { std::this_thread::sleep_for(3s); }, [&] { ++quick; }}, 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a hung stop never holds the handshake";
  EXPECT_EQ(quick.load(), 1);
  EXPECT_TRUE(RunInParallelWithin({[&] { ++quick; }, [&] { ++quick; }}, 5s));
  EXPECT_EQ(quick.load(), 3);
}

TEST(HostShutdown, AThreadEndingAtTheJoinLimitNeverBreaksTheJoin) {
  // Threads that end just before, at or just after the limit: the join
  // reports either outcome but never throws, hangs or leaves the thread
  // object holding anything.
  constexpr int kRounds = 400;
  std::atomic<int> ended{0};
  int in_time = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto run_for = std::chrono::microseconds(1500 + (round % 11) * 100);
    std::thread thread([&ended, run_for] {
      std::this_thread::sleep_for(run_for);
      ++ended;
    });
    bool joined = false;
    ASSERT_NO_THROW(joined = JoinWithin(thread, 2ms)) << "round " << round;
    EXPECT_FALSE(thread.joinable()) << "round " << round;
    if (joined) ++in_time;
  }
  // Every thread ends, joined by its helper or by this test's wait.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (ended.load() < kRounds && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ended.load(), kRounds);
  std::thread empty;
  EXPECT_TRUE(JoinWithin(empty, 1ms));
  RecordProperty("joined_in_time", in_time);
}

}  // namespace
}  // namespace velmora::app::stream_window_host
