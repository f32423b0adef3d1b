// The render pass around a renderer step, with a scripted renderer: what the
// mailbox, the last error and the locks do, apart from any drawing.

#include "app/presenters/presenter_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tests/presenters/frame_record.h"

namespace velmora::presenters {
namespace {

using namespace std::chrono_literals;

class ScriptedRenderer : public PresenterRenderer {
 public:
  std::string_view log_tag() const override { return "[scripted]"; }
  std::string_view error_prefix() const override { return "scripted_"; }
  ContentRectRule content_rule() const override { return ContentRectRule::kWholeClientWhenEmpty; }
  bool HasDeviceObjects() const override { return made_objects; }

  RenderStep Render(const RenderPass& pass, PresenterLog&) override {
    {
      std::unique_lock lock(mutex);
      drawn_rect = pass.drawing;
      in_render = true;
      changed.notify_all();
      changed.wait(lock, [this] { return !hold; });
      in_render = false;
    }
    made_objects = true;
    ++renders;
    return next;
  }
  void FinishPendingWork(bool, PresenterLog& log) override { log.Add("[scripted] finish"); }
  void ReleaseDeviceObjects(PresenterLog& log) override {
    made_objects = false;
    log.Add("[scripted] release");
  }

  void Hold() {
    std::lock_guard lock(mutex);
    hold = true;
  }
  void Release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  bool WaitUntilRendering() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [this] { return in_render; });
  }

  RenderStep next;
  std::atomic<int> renders{0};
  std::atomic<bool> made_objects{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  bool in_render = false;
  PixelRect drawn_rect;
};

vykrtc::DecodedVideoFrame Frame(uint64_t id, int32_t width = 720, int32_t height = 1280,
                                int32_t rotation = 0) {
  vykrtc::DecodedVideoFrame frame = testing::FrameRecord(id, width, height, rotation);
  frame.poc = 40;
  frame.slice_type = 1;
  frame.refs = 2;
  frame.requested_poc = 38;
  frame.irap = true;
  return frame;
}

class PresenterCoreTest : public ::testing::Test {
 protected:
  PresenterCoreTest() {
    surface = std::make_shared<VideoSurface>(PresenterKind::kSoftware);
    surface->SetGeometry(1000, 1280, 1.0);
    auto owned = std::make_unique<ScriptedRenderer>();
    renderer = owned.get();
    core = std::make_unique<PresenterCore>(PresenterKind::kSoftware, surface, std::move(owned));
    surface->TakeRedrawRequest();
  }

  std::shared_ptr<VideoSurface> surface;
  ScriptedRenderer* renderer = nullptr;
  std::unique_ptr<PresenterCore> core;
};

TEST_F(PresenterCoreTest, NothingPendingReportsNothingAndNoFailure) {
  const PresenterRenderResult result = core->RenderLatest();
  EXPECT_EQ(result.code, kNothingPresented);
  EXPECT_EQ(result.slice_type, -1);
  EXPECT_EQ(result.frame_id, 0u);
  EXPECT_TRUE(result.failure.empty());
  EXPECT_EQ(renderer->renders, 0);
}

TEST_F(PresenterCoreTest, APresentedFrameCarriesItsFactsAndLeavesTheSlot) {
  ASSERT_TRUE(core->SubmitFrame(Frame(3, 1280, 720, -90)));
  const PresenterRenderResult result = core->RenderLatest();
  EXPECT_EQ(result.code, kPresented);
  EXPECT_EQ(result.frame_id, 3u);
  EXPECT_EQ(result.display_width, 720);
  EXPECT_EQ(result.display_height, 1280);
  EXPECT_EQ(result.rotation, 270);
  EXPECT_EQ(result.poc, 40);
  EXPECT_EQ(result.slice_type, 1);
  EXPECT_EQ(result.refs, 2u);
  EXPECT_EQ(result.requested_poc, 38);
  EXPECT_FALSE(result.resolved_poc.has_value());
  EXPECT_TRUE(result.irap);
  EXPECT_FALSE(core->HasPendingFrame());
  EXPECT_TRUE(core->HasFrame());
  // Fitted: the upright picture spans 140..860 of the 1000-pixel width.
  EXPECT_EQ(renderer->drawn_rect, (PixelRect{140, 0, 860, 1280}));

  EXPECT_FALSE(core->SubmitFrame(Frame(3)));
  EXPECT_EQ(core->LastError(), L"submit_stale_frame:3");
}

TEST_F(PresenterCoreTest, FailedAndBusyPassesKeepTheFramePending) {
  ASSERT_TRUE(core->SubmitFrame(Frame(8)));
  renderer->next = RenderStep{kNotReady, "scripted_not_exposed"};
  PresenterRenderResult result = core->RenderLatest();
  EXPECT_EQ(result.code, kNotReady);
  EXPECT_EQ(result.failure, L"scripted_not_exposed");
  EXPECT_EQ(core->PendingFrameCount(), 1);

  renderer->next = RenderStep{kFailed, "gl_ensure_device_resources_failed:gl_link_program_failed"};
  result = core->RenderLatest();
  EXPECT_EQ(result.code, kFailed);
  EXPECT_TRUE(result.needs_recovery);
  EXPECT_EQ(core->PendingFrameCount(), 1);

  renderer->next = RenderStep{};
  result = core->RenderLatest();
  EXPECT_EQ(result.code, kPresented);
  EXPECT_TRUE(result.failure.empty());
  EXPECT_TRUE(core->LastError().empty());
}

TEST_F(PresenterCoreTest, SubmitNeverWaitsForARenderInProgress) {
  ASSERT_TRUE(core->SubmitFrame(Frame(1)));
  renderer->Hold();
  auto render = std::async(std::launch::async, [this] { return core->RenderLatest(); });
  ASSERT_TRUE(renderer->WaitUntilRendering());

  // The decoder thread's submit and the UI thread's queries go through while
  // the pass is held.
  auto submit = std::async(std::launch::async, [this] {
    const bool accepted = core->SubmitFrame(Frame(2));
    return accepted && core->PendingFrameCount() == 1 && core->HasFrame();
  });
  ASSERT_EQ(submit.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(submit.get());
  auto map = std::async(std::launch::async, [this] { return core->MapWindowPointToVideo(500, 640, false); });
  ASSERT_EQ(map.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(map.get().valid);

  renderer->Release();
  EXPECT_EQ(render.get().frame_id, 1u);
  // The pass drew 1; 2 came in meanwhile and is still pending.
  EXPECT_EQ(core->PendingFrameCount(), 1);
  EXPECT_EQ(core->RenderLatest().frame_id, 2u);
}

TEST_F(PresenterCoreTest, ResetForgetsFramesAndKeepsSettings) {
  std::vector<std::wstring> lines;
  core->SetLogCallback([&lines](const std::wstring& line) { lines.push_back(line); });
  core->SetStretchToWindow(true);
  ASSERT_TRUE(core->SubmitFrame(Frame(50)));
  ASSERT_EQ(core->RenderLatest().code, kPresented);
  renderer->next = RenderStep{kFailed, "scripted_failure"};
  ASSERT_TRUE(core->SubmitFrame(Frame(51)));
  core->RenderLatest();
  ASSERT_FALSE(core->LastError().empty());

  lines.clear();
  core->Reset(true);
  EXPECT_FALSE(core->HasFrame());
  EXPECT_TRUE(core->LastError().empty());
  EXPECT_FALSE(renderer->made_objects);
  EXPECT_TRUE(core->Settings().stretch_to_window);
  EXPECT_TRUE(core->SubmitFrame(Frame(7))) << "a smaller id after a reset";

  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front().rfind(L"[scripted] reset_begin wait_for_gpu_idle=1 pending_frames=1 has_device=1", 0), 0u)
      << std::string(lines.front().begin(), lines.front().end());
  EXPECT_EQ(lines.back().rfind(L"[scripted] reset_end pending_frames=0 has_device=0", 0), 0u);
}

TEST_F(PresenterCoreTest, WithoutPerPassLoggingOnlyANewFailureReachesTheLog) {
  std::vector<std::string> lines;
  core->SetLogCallback([&lines](const std::wstring& line) { lines.push_back(std::string(line.begin(), line.end())); });
  core->SetPerPassLogging(false);
  const RenderStep presented{kPresented, ""};
  const RenderStep failed{kFailed, "scripted_draw_failed"};
  const RenderStep other{kFailed, "scripted_other_failure"};
  struct Pass {
    RenderStep step;
    bool logged;
  };
  const Pass passes[] = {{presented, false}, {presented, false}, {failed, true},  {failed, false},
                         {failed, false},    {other, true},      {presented, false}, {failed, true}};
  uint64_t id = 1;
  for (const Pass& pass : passes) {
    lines.clear();
    renderer->next = pass.step;
    ASSERT_TRUE(core->SubmitFrame(Frame(id++)));
    core->RenderLatest();
    if (!pass.logged) {
      EXPECT_TRUE(lines.empty()) << id - 1 << ": " << (lines.empty() ? "" : lines.front());
      continue;
    }
    ASSERT_EQ(lines.size(), 2u) << id - 1;
    EXPECT_EQ(lines[0].rfind("[scripted] render_latest_begin", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("render_latest_end result=3 failure=" + pass.step.error), std::string::npos) << lines[1];
  }
  // Resets are never per-pass lines.
  lines.clear();
  core->Reset(false);
  EXPECT_FALSE(lines.empty());
}

TEST_F(PresenterCoreTest, LogCallbackMayCallBackIntoThePresenter) {
  // Lines reach the callback with no presenter lock held: calling back in
  // from it must not deadlock.
  std::atomic<int> calls{0};
  core->SetLogCallback([this, &calls](const std::wstring&) {
    core->LastError();
    core->HasPendingFrame();
    core->Settings();
    ++calls;
  });
  ASSERT_TRUE(core->SubmitFrame(Frame(1)));
  auto render = std::async(std::launch::async, [this] {
    core->RenderLatest();
    core->Reset(false);
  });
  ASSERT_EQ(render.wait_for(30s), std::future_status::ready);
  EXPECT_GE(calls.load(), 4);
}

TEST_F(PresenterCoreTest, MappingFollowsTheStretchSettingAndTheInsets) {
  ASSERT_TRUE(core->SubmitFrame(Frame(1)));
  core->SetContentInsets(ContentInsets{0, 80, 0, 0});
  // Fitted into 1000x1200 below the inset: 675x1200 at x 162.
  VideoPointMapping m = core->MapWindowPointToVideo(100, 680, false);
  EXPECT_FALSE(m.valid) << "a point in the bar is not on the picture";
  core->SetStretchToWindow(true);
  m = core->MapWindowPointToVideo(100, 680, false);
  ASSERT_TRUE(m.valid);
  EXPECT_NEAR(m.x, 0.1, 1e-9);
  EXPECT_NEAR(m.y, 0.5, 1e-9);
  EXPECT_FALSE(core->MapWindowPointToVideo(100, 40, false).valid) << "inside the inset";
}

TEST_F(PresenterCoreTest, ADrawableThatChangedGetsTheLastFrameAgain) {
  ASSERT_TRUE(core->SubmitFrame(Frame(5)));
  ASSERT_EQ(core->RenderLatest().code, kPresented);
  EXPECT_FALSE(core->HasPendingFrame());
  surface->SetGeometry(600, 800, 1.0);
  EXPECT_TRUE(core->HasPendingFrame());
  const PresenterRenderResult again = core->RenderLatest();
  EXPECT_EQ(again.code, kPresented);
  EXPECT_EQ(again.frame_id, 5u);
  EXPECT_FALSE(core->HasPendingFrame());
}

TEST(PresenterWaitTest, WaitsReportWhichEventWasSet) {
  platform::ThreadEvent stop(platform::ThreadEvent::Mode::kManualReset);
  platform::ThreadEvent wake(platform::ThreadEvent::Mode::kAutoReset);
  auto surface = std::make_shared<VideoSurface>(PresenterKind::kSoftware);
  PresenterCore core(PresenterKind::kSoftware, surface, std::make_unique<ScriptedRenderer>());

  EXPECT_EQ(core.WaitForWork(nullptr, &wake), 2);
  EXPECT_EQ(core.WaitForWork(&stop, nullptr), 2);

  wake.Set();
  EXPECT_EQ(core.WaitForWork(&stop, &wake), 1);
  surface->SetGeometry(10, 10, 1.0);  // a drawable change wakes the renderer too
  EXPECT_EQ(core.WaitForWork(&stop, &wake), 1);

  // Shutdown wins over a wake and stays set.
  wake.Set();
  stop.Set();
  EXPECT_EQ(core.WaitForWork(&stop, &wake), 0);
  EXPECT_EQ(core.WaitForWork(&stop, &wake), 0);
  wake.Reset();

  auto waiter = std::async(std::launch::async, [&] {
    platform::ThreadEvent other_stop(platform::ThreadEvent::Mode::kManualReset);
    return core.WaitForWork(&other_stop, &wake);
  });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  wake.Set();
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 1);
}

}  // namespace
}  // namespace velmora::presenters
