// Presenters through what a window meets: a render thread of its own,
// resizes and closes while it draws, a source that changes, a drawable that
// is not exposed yet, a creation that fails, and the start-up choice.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/presenters/gl_renderer.h"
#include "app/presenters/presenter_choice.h"
#include "app/presenters/presenter_core.h"
#include "platform/thread_event.h"
#include "tests/presenters/gui_test_environment.h"
#include "tests/presenters/presenter_test_support.h"
#include "tests/presenters/test_pictures.h"
#include "tests/support/temp_folder.h"

namespace velmora::presenters::testing {
namespace {

using namespace std::chrono_literals;
using platform::ThreadEvent;

// Spins the event loop until the condition holds or a generous deadline.
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A host's render thread: waits on the presenter, draws while frames wait.
class RenderThread {
 public:
  explicit RenderThread(VideoPresenter& presenter)
      : presenter_(presenter), thread_([this] { Run(); }) {}
  ~RenderThread() { Stop(); }
  void Stop() {
    shutdown_.Set();
    if (thread_.joinable()) thread_.join();
  }
  ThreadEvent& wake() { return wake_; }

  std::atomic<int> presented{0};
  std::atomic<int> failed{0};

 private:
  void Run() {
    while (presenter_.WaitForWork(&shutdown_, &wake_) == 1) {
      while (presenter_.HasPendingFrame()) {
        const PresenterRenderResult result = presenter_.RenderLatest();
        if (result.code != kPresented) {
          ++failed;
          break;
        }
        ++presented;
      }
    }
  }

  VideoPresenter& presenter_;
  ThreadEvent shutdown_{ThreadEvent::Mode::kManualReset};
  ThreadEvent wake_{ThreadEvent::Mode::kAutoReset};
  std::thread thread_;
};

// A decoder thread: submits frames with rising ids as fast as they are taken.
class Feeder {
 public:
  Feeder(VideoPresenter& presenter, ThreadEvent& wake, std::vector<vykrtc::DecodedVideoFrame> frames)
      : presenter_(presenter), wake_(wake), frames_(std::move(frames)), thread_([this] { Run(); }) {}
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    uint64_t id = 1;
    while (!stop_) {
      vykrtc::DecodedVideoFrame frame = frames_[id % frames_.size()];
      frame.frame_id = id++;
      if (presenter_.SubmitFrame(frame)) wake_.Set();
      std::this_thread::sleep_for(2ms);
    }
  }

  VideoPresenter& presenter_;
  ThreadEvent& wake_;
  std::vector<vykrtc::DecodedVideoFrame> frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PresenterLifecycleTest : public ::testing::TestWithParam<PresenterKind> {};

TEST_P(PresenterLifecycleTest, ResizeAndCloseWhileRendering) {
  ShownPresenter shown = ShowPresenter(GetParam(), QSize(180, 320));
  PictureSpec portrait;
  PictureSpec landscape;
  landscape.width = 128;
  landscape.height = 72;
  landscape.format = AV_PIX_FMT_NV12;
  RenderThread render(shown.presenter);
  {
    Feeder feeder(shown.presenter, render.wake(),
                  {MakeQuadrantFrame(portrait), MakeQuadrantFrame(landscape)});
    for (const QSize size : {QSize(300, 200), QSize(90, 160), QSize(400, 400), QSize(1, 1)}) {
      const int before = render.presented.load();
      shown.window->resize(size);
      ASSERT_TRUE(WaitFor([&] { return render.presented.load() > before + 3; })) << size.width();
    }
    // Closing destroys the native window while passes keep coming.
    shown.window.reset();
    const int failed_before = render.failed.load();
    ASSERT_TRUE(WaitFor([&] { return render.failed.load() > failed_before + 3; }));
  }
  render.Stop();
  const PresenterRenderResult after = shown.presenter.RenderLatest();
  EXPECT_EQ(after.code, kFailed);
  EXPECT_NE(after.failure.find(L"get_client_rect_failed"), std::wstring::npos);
}

TEST_P(PresenterLifecycleTest, AResizedWindowShowsTheLastFrameAgain) {
  ShownPresenter shown = ShowPresenter(GetParam(), QSize(200, 300));
  PictureSpec spec;
  ASSERT_TRUE(shown.presenter.SubmitFrame(MakeQuadrantFrame(spec)));
  RenderAndGrab(shown);
  ThreadEvent stop(ThreadEvent::Mode::kManualReset);
  ThreadEvent wake(ThreadEvent::Mode::kAutoReset);
  shown.window->resize(300, 200);
  ASSERT_TRUE(WaitFor([&] { return shown.presenter.HasPendingFrame(); }));
  EXPECT_EQ(shown.presenter.WaitForWork(&stop, &wake), 1);
  const QImage image = RenderAndGrab(shown);
  ASSERT_EQ(image.size(), QSize(300, 200));
  // Fitted at the new size: 112x200 centred, bars either side.
  EXPECT_TRUE(Near(PixelAt(image, 20, 100), kClear, 2));
  EXPECT_TRUE(Near(PixelAt(image, 150 - 28, 50), kQuadrantColours[0], 16));
  EXPECT_TRUE(Near(PixelAt(image, 150 + 28, 150), kQuadrantColours[3], 16));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PresenterLifecycleTest,
                         ::testing::Values(PresenterKind::kSoftware, PresenterKind::kOpenGl),
                         [](const ::testing::TestParamInfo<PresenterKind>& kind_info) {
                           return std::string(PresenterKindName(kind_info.param));
                         });

TEST(OpenGlPresenterTest, SourceChangesRecreateTexturesAndObjects) {
  ShownPresenter shown = ShowPresenter(PresenterKind::kOpenGl, QSize(200, 200));
  std::vector<std::wstring> lines;
  shown.presenter.SetLogCallback([&lines](const std::wstring& line) { lines.push_back(line); });
  const struct {
    int width;
    int height;
    AVPixelFormat format;
  } sources[] = {{72, 128, AV_PIX_FMT_YUV420P},
                 {72, 128, AV_PIX_FMT_NV12},
                 {96, 160, AV_PIX_FMT_NV12},
                 {160, 96, AV_PIX_FMT_YUVJ420P}};
  uint64_t id = 1;
  for (const auto& source : sources) {
    PictureSpec spec;
    spec.width = source.width;
    spec.height = source.height;
    spec.format = source.format;
    spec.frame_id = id++;
    ASSERT_TRUE(shown.presenter.SubmitFrame(MakeQuadrantFrame(spec)));
    const QImage image = RenderAndGrab(shown);
    // The centre of each displayed quadrant shows its colour.
    const bool portrait = source.height > source.width;
    const int w = portrait ? 200 * source.width / source.height : 200;
    const int h = portrait ? 200 : 200 * source.height / source.width;
    const int left = (200 - w) / 2;
    const int top = (200 - h) / 2;
    EXPECT_TRUE(Near(PixelAt(image, left + w / 4, top + h / 4), kQuadrantColours[0], 16));
    EXPECT_TRUE(Near(PixelAt(image, left + 3 * w / 4, top + 3 * h / 4), kQuadrantColours[3], 16));
  }
  int source_changes = 0;
  for (const std::wstring& line : lines) {
    if (line.find(L"[gl] source_changed") == 0) ++source_changes;
  }
  EXPECT_EQ(source_changes, 2) << "three planes to interleaved chroma and back";
}

TEST(OpenGlPresenterTest, AFailedCreationReleasesWhatItMadeAndAsksForRecovery) {
  for (const char* step : {"context", "program", "textures"}) {
    auto window = std::make_unique<VideoSurfaceWindow>(PresenterKind::kOpenGl);
    window->resize(100, 100);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    auto owned = std::make_unique<GlRenderer>(window->surface(), GlRendererFaults{step});
    GlRenderer* renderer = owned.get();
    PresenterCore core(PresenterKind::kOpenGl, window->surface(), std::move(owned));
    ASSERT_TRUE(core.SubmitFrame(MakeQuadrantFrame(PictureSpec{})));
    const PresenterRenderResult result = core.RenderLatest();
    EXPECT_EQ(result.code, kFailed) << step;
    EXPECT_TRUE(result.needs_recovery) << step << ": " << std::string(result.failure.begin(), result.failure.end());
    EXPECT_FALSE(renderer->HasDeviceObjects()) << step;
    EXPECT_EQ(core.PendingFrameCount(), 1) << step;
  }
}

TEST(OpenGlPresenterTest, AHiddenWindowIsDrawnOnceItIsExposed) {
  auto window = std::make_unique<VideoSurfaceWindow>(PresenterKind::kOpenGl);
  window->setGeometry(30, 30, 120, 120);
  window->create();
  VideoPresenter presenter = VideoPresenter::CreateForWindow(*window);
  ASSERT_TRUE(presenter.SubmitFrame(MakeQuadrantFrame(PictureSpec{})));
  PresenterRenderResult result = presenter.RenderLatest();
  EXPECT_EQ(result.code, kNotReady);
  EXPECT_EQ(result.failure, L"gl_surface_not_exposed");
  EXPECT_EQ(presenter.PendingFrameCount(), 1);

  ThreadEvent stop(ThreadEvent::Mode::kManualReset);
  ThreadEvent wake(ThreadEvent::Mode::kAutoReset);
  std::atomic<int> woke{-1};
  std::thread waiter([&] { woke = presenter.WaitForWork(&stop, &wake); });
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
  ASSERT_TRUE(WaitFor([&] { return woke.load() != -1; }));
  waiter.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(presenter.RenderLatest().code, kPresented);
}

TEST(OpenGlPresenterTest, AnyThreadMayRenderAndResetInTurn) {
  ShownPresenter shown = ShowPresenter(PresenterKind::kOpenGl, QSize(120, 120));
  std::vector<std::wstring> lines;
  shown.presenter.SetLogCallback([&lines](const std::wstring& line) { lines.push_back(line); });
  for (uint64_t id : {1, 2}) {
    // A render thread that ends, then another one.
    std::thread render([&shown, id] {
      PictureSpec spec;
      spec.frame_id = id;
      ASSERT_TRUE(shown.presenter.SubmitFrame(MakeQuadrantFrame(spec)));
      EXPECT_EQ(shown.presenter.RenderLatest().code, kPresented) << id;
    });
    render.join();
  }
  lines.clear();
  shown.presenter.Reset(true);
  auto has = [&lines](const wchar_t* text) {
    for (const std::wstring& line : lines) {
      if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(L"[gl] reset_begin wait_for_gpu_idle=1 pending_frames=0 has_device=1"));
  EXPECT_TRUE(has(L"[gl] reset_wait_for_gpu_idle_end ok=1 elapsed_ms="));
  EXPECT_TRUE(has(L"[gl] reset_context_end elapsed_ms="));
  EXPECT_TRUE(has(L"[gl] reset_end pending_frames=0 has_device=0"));
  EXPECT_FALSE(shown.presenter.HasFrame());

  ASSERT_TRUE(shown.presenter.SubmitFrame(MakeQuadrantFrame(PictureSpec{})));
  const QImage image = RenderAndGrab(shown);
  EXPECT_TRUE(Near(PixelAt(image, 60 - 8, 30), kQuadrantColours[0], 16));
}

TEST(PresenterChoiceOnThisMachineTest, ProbeFindsASoftwareRasterizer) {
  GuiApplication();
  velmora::testing::ScopedEnv no_env("VELMORA_PRESENTER_OVERRIDE", nullptr);
  velmora::testing::ScopedEnv direct("VYKRTC_DISABLE_D3D12_DIRECT", nullptr);
  const GlRendererProbe probe = ProbeGlRenderer();
  ASSERT_TRUE(probe.context_created);
  EXPECT_TRUE(IsSoftwareRasterizer(probe.renderer)) << probe.renderer;

  EXPECT_EQ(ChoosePresenterKind("").kind, PresenterKind::kSoftware);
  EXPECT_EQ(ChoosePresenterKind("opengl").kind, PresenterKind::kOpenGl);
  {
    velmora::testing::ScopedEnv disabled("VYKRTC_DISABLE_D3D12_DIRECT", "1");
    EXPECT_EQ(ChoosePresenterKind("opengl").kind, PresenterKind::kSoftware);
  }
  {
    velmora::testing::ScopedEnv not_quite("VYKRTC_DISABLE_D3D12_DIRECT", "1 ");
    EXPECT_EQ(ChoosePresenterKind("opengl").kind, PresenterKind::kOpenGl);
  }
  velmora::testing::ScopedEnv forced("VELMORA_PRESENTER_OVERRIDE", "gl");
  EXPECT_EQ(ChoosePresenterKind("").kind, PresenterKind::kOpenGl);
}

}  // namespace
}  // namespace velmora::presenters::testing
