// The presenters' cost: a 720x1280 stream shown in 540x960 and 1080x1920
// windows at 30 and 60 frames a second by each presenter, as a device window
// does (a decoder thread submits, a render thread draws, the UI thread
// paints), beside the floor measured in the same run (the colour conversion
// alone for software; for OpenGL the plane upload and a clear-and-swap of a
// window of the same size, the work any GL presenter must do); and 12 or 20 small
// 180x320 presenters at 15 frames a second in one process, as a dashboard.
//
// Figures: cpu_ms_per_frame is the process's CPU time (every thread, the
// software rasterizer's included) over the frames shown; latency is from
// SubmitFrame to the swap (OpenGL) or to the painted window being flushed
// (software). The X server's own work is not counted. The program starts its
// own X server.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "app/presenters/gl_surface_format.h"
#include "app/presenters/video_presenter.h"
#include "app/presenters/video_surface_window.h"
#include "platform/thread_event.h"
#include "tests/presenters/test_pictures.h"
#include "tests/support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::platform::ThreadEvent;
using velmora::presenters::kPresented;
using velmora::presenters::PresenterKind;
using velmora::presenters::VideoPresenter;
using velmora::presenters::VideoSurfaceWindow;

constexpr int kStreamWidth = 720;
constexpr int kStreamHeight = 1280;
constexpr auto kRunTime = std::chrono::seconds(3);
// Long enough for every context to be made and its programs compiled.
constexpr auto kWarmUp = std::chrono::milliseconds(2000);

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec * 1e-6;
}

const std::vector<vykrtc::DecodedVideoFrame>& StreamFrames(int width, int height) {
  static std::vector<vykrtc::DecodedVideoFrame> frames;
  static std::pair<int, int> made{0, 0};
  if (made != std::make_pair(width, height)) {
    frames.clear();
    for (int i = 0; i < 6; ++i) {
      velmora::presenters::testing::PictureSpec spec;
      spec.width = width;
      spec.height = height;
      frames.push_back(i % 2 == 0 ? velmora::presenters::testing::MakeQuadrantFrame(spec)
                                  : velmora::presenters::testing::MakeGradientFrame(spec));
    }
    made = {width, height};
  }
  return frames;
}

// Submit times by frame id, read back when the frame is shown.
class SubmitClock {
 public:
  void Submitted(uint64_t id) { times_[id % times_.size()] = Clock::now().time_since_epoch().count(); }
  double MillisecondsSince(uint64_t id) const {
    const auto then = Clock::time_point(Clock::duration(times_[id % times_.size()].load()));
    return std::chrono::duration<double, std::milli>(Clock::now() - then).count();
  }

 private:
  std::array<std::atomic<int64_t>, 4096> times_{};
};

// One shown stream: window, presenter, and what was measured.
struct Stream {
  std::unique_ptr<VideoSurfaceWindow> window;
  VideoPresenter presenter;
  ThreadEvent wake{ThreadEvent::Mode::kAutoReset};
  SubmitClock clock;
  std::atomic<uint64_t> converted_id{0};
  uint64_t painted_id = 0;
  std::atomic<int64_t> shown{0};
  bool measuring = false;
  std::mutex latency_mutex;
  std::vector<double> latencies;

  void NoteShown(uint64_t id) {
    ++shown;
    if (!measuring) return;
    const double latency = clock.MillisecondsSince(id);
    std::lock_guard lock(latency_mutex);
    latencies.push_back(latency);
  }
};

// Publishes frames to every stream at the rate, the streams staggered. A
// stream drawn on the UI thread gets a queued render there, as a dashboard
// card asks for one when its frame arrives.
class Feeder {
 public:
  Feeder(std::vector<Stream*> streams, double fps, const std::vector<vykrtc::DecodedVideoFrame>& frames,
         bool render_on_ui_thread)
      : streams_(std::move(streams)),
        fps_(fps),
        frames_(frames),
        render_on_ui_thread_(render_on_ui_thread),
        thread_([this] { Run(); }) {}
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    const auto start = Clock::now();
    const auto period = std::chrono::duration<double>(1.0 / fps_);
    std::vector<uint64_t> next(streams_.size(), 1);
    while (!stop_) {
      size_t due = 0;
      for (size_t i = 1; i < streams_.size(); ++i) {
        if (next[i] + double(i) / streams_.size() < next[due] + double(due) / streams_.size()) due = i;
      }
      const auto at = start + std::chrono::duration_cast<Clock::duration>(
                                  period * (next[due] + double(due) / streams_.size()));
      std::this_thread::sleep_until(at);
      if (stop_) break;
      Stream& stream = *streams_[due];
      vykrtc::DecodedVideoFrame frame = frames_[next[due] % frames_.size()];
      frame.frame_id = next[due]++;
      stream.clock.Submitted(frame.frame_id);
      if (!stream.presenter.SubmitFrame(frame)) continue;
      if (!render_on_ui_thread_) {
        stream.wake.Set();
        continue;
      }
      QMetaObject::invokeMethod(
          stream.window.get(),
          [&stream] {
            const auto result = stream.presenter.RenderLatest();
            if (result.code == kPresented) stream.converted_id = result.frame_id;
          },
          Qt::QueuedConnection);
    }
  }

  std::vector<Stream*> streams_;
  double fps_;
  const std::vector<vykrtc::DecodedVideoFrame>& frames_;
  const bool render_on_ui_thread_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A device window's render thread.
class RenderThread {
 public:
  explicit RenderThread(Stream& stream) : stream_(stream), thread_([this] { Run(); }) {}
  ~RenderThread() {
    shutdown_.Set();
    thread_.join();
  }

 private:
  void Run() {
    while (stream_.presenter.WaitForWork(&shutdown_, &stream_.wake) == 1) {
      while (stream_.presenter.HasPendingFrame()) {
        const auto result = stream_.presenter.RenderLatest();
        if (result.code != kPresented) break;
        if (stream_.presenter.kind() == PresenterKind::kOpenGl) {
          stream_.NoteShown(result.frame_id);
        } else {
          stream_.converted_id = result.frame_id;
        }
      }
    }
  }

  Stream& stream_;
  ThreadEvent shutdown_{ThreadEvent::Mode::kManualReset};
  std::thread thread_;
};

std::unique_ptr<Stream> ShowStream(PresenterKind kind, QRect geometry) {
  auto stream = std::make_unique<Stream>();
  stream->window = std::make_unique<VideoSurfaceWindow>(kind);
  stream->window->setGeometry(geometry);
  Stream* raw = stream.get();
  stream->window->SetPaintedCallback([raw] {
    const uint64_t id = raw->converted_id.load();
    if (id != 0 && id != raw->painted_id) {
      raw->painted_id = id;
      raw->NoteShown(id);
    }
  });
  stream->window->show();
  stream->presenter = VideoPresenter::CreateForWindow(*stream->window);
  return stream;
}

// Runs the UI thread's event loop (painting software windows) for a while.
void RunEvents(Clock::duration how_long) {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(how_long), &loop,
                     &QEventLoop::quit);
  loop.exec();
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

// Runs streams for the measuring time and fills the counters.
void Measure(benchmark::State& state, std::vector<std::unique_ptr<Stream>>& streams, double fps,
             bool render_on_ui_thread) {
  std::vector<Stream*> raw;
  for (auto& stream : streams) raw.push_back(stream.get());
  std::vector<std::unique_ptr<RenderThread>> render_threads;
  if (!render_on_ui_thread) {
    for (Stream* stream : raw) render_threads.push_back(std::make_unique<RenderThread>(*stream));
  }
  Feeder feeder(raw, fps, StreamFrames(kStreamWidth, kStreamHeight), render_on_ui_thread);
  RunEvents(kWarmUp);
  for (Stream* stream : raw) stream->measuring = true;
  int64_t shown_before = 0;
  for (Stream* stream : raw) shown_before += stream->shown;
  const double cpu_before = ProcessCpuSeconds();
  const auto start = Clock::now();
  for (auto _ : state) RunEvents(kRunTime);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpu_before;
  int64_t shown = -shown_before;
  std::vector<double> latencies;
  for (Stream* stream : raw) {
    shown += stream->shown;
    stream->measuring = false;
    std::lock_guard lock(stream->latency_mutex);
    latencies.insert(latencies.end(), stream->latencies.begin(), stream->latencies.end());
  }
  render_threads.clear();
  state.counters["cpu_ms_per_frame"] = shown > 0 ? 1000.0 * cpu / shown : 0;
  state.counters["cpu_percent"] = 100.0 * cpu / seconds;
  state.counters["shown_fps_per_stream"] = shown / seconds / raw.size();
  state.counters["latency_p50_ms"] = Percentile(latencies, 0.5);
  state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
}

PresenterKind KindOf(int64_t argument) {
  return argument == 0 ? PresenterKind::kSoftware : PresenterKind::kOpenGl;
}

// args: kind (0 software, 1 opengl), window width, window height, fps
void DeviceWindow(benchmark::State& state) {
  std::vector<std::unique_ptr<Stream>> streams;
  streams.push_back(ShowStream(KindOf(state.range(0)),
                               QRect(0, 0, int(state.range(1)), int(state.range(2)))));
  Measure(state, streams, double(state.range(3)), false);
}
BENCHMARK(DeviceWindow)
    ->ArgNames({"gl", "w", "h", "fps"})
    ->ArgsProduct({{0, 1}, {540}, {960}, {30, 60}})
    ->Args({0, 1080, 1920, 30})
    ->Args({0, 1080, 1920, 60})
    ->Args({1, 1080, 1920, 30})
    ->Args({1, 1080, 1920, 60})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// args: kind, number of 180x320 presenters (at 15 fps each)
void Dashboard(benchmark::State& state) {
  const PresenterKind kind = KindOf(state.range(0));
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < state.range(1); ++i) {
    streams.push_back(ShowStream(kind, QRect((i % 8) * 184, (i / 8) * 324, 180, 320)));
  }
  // Software cards draw on the UI thread; OpenGL ones each on a thread of its own.
  Measure(state, streams, 15, kind == PresenterKind::kSoftware);
}
BENCHMARK(Dashboard)
    ->ArgNames({"gl", "presenters"})
    ->ArgsProduct({{0, 1}, {12, 20}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The software floor: the stream frame converted and scaled to the window's
// size by swscale alone.
void SoftwareFloorConversion(benchmark::State& state) {
  const auto& frames = StreamFrames(kStreamWidth, kStreamHeight);
  const int width = int(state.range(0));
  const int height = int(state.range(1));
  SwsContext* scaler = sws_getContext(kStreamWidth, kStreamHeight, AV_PIX_FMT_YUV420P, width, height,
                                      AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<uint8_t> target(size_t(width) * height * 4);
  uint8_t* planes[4] = {target.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {width * 4, 0, 0, 0};
  size_t i = 0;
  for (auto _ : state) {
    const AVFrame* picture = frames[i++ % frames.size()].picture.get();
    sws_scale(scaler, picture->data, picture->linesize, 0, kStreamHeight, planes, strides);
    benchmark::DoNotOptimize(target.data());
  }
  sws_freeContext(scaler);
  state.counters["s_per_frame"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(SoftwareFloorConversion)
    ->ArgNames({"w", "h"})
    ->Args({540, 960})
    ->Args({1080, 1920})
    ->Args({180, 320})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The OpenGL floor: the three planes uploaded with glTexSubImage2D, then the
// window of the device-window case cleared and swapped, back to back on the
// calling thread; nothing else drawn. cpu_ms_per_frame compares with the
// device window's.
void OpenGlFloorUploadClearSwap(benchmark::State& state) {
  QWindow window;
  window.setSurfaceType(QSurface::OpenGLSurface);
  window.setFormat(velmora::presenters::PresenterGlSurfaceFormat());
  window.setGeometry(0, 0, int(state.range(0)), int(state.range(1)));
  window.show();
  RunEvents(std::chrono::milliseconds(300));  // mapped and exposed before the first swap
  QOpenGLContext context;
  context.setFormat(window.requestedFormat());
  if (!context.create() || !context.makeCurrent(&window)) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  QOpenGLExtraFunctions* gl = context.extraFunctions();
  GLuint textures[3];
  gl->glGenTextures(3, textures);
  const int sizes[3][2] = {{kStreamWidth, kStreamHeight},
                           {kStreamWidth / 2, kStreamHeight / 2},
                           {kStreamWidth / 2, kStreamHeight / 2}};
  for (int plane = 0; plane < 3; ++plane) {
    gl->glBindTexture(GL_TEXTURE_2D, textures[plane]);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, sizes[plane][0], sizes[plane][1], 0, GL_RED,
                     GL_UNSIGNED_BYTE, nullptr);
  }
  const auto& frames = StreamFrames(kStreamWidth, kStreamHeight);
  gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const qreal ratio = window.devicePixelRatio();
  size_t i = 0;
  const double cpu_before = ProcessCpuSeconds();
  for (auto _ : state) {
    const AVFrame* picture = frames[i++ % frames.size()].picture.get();
    if (!context.makeCurrent(&window)) return state.SkipWithError("context lost");
    for (int plane = 0; plane < 3; ++plane) {
      gl->glBindTexture(GL_TEXTURE_2D, textures[plane]);
      gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, picture->linesize[plane]);
      gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sizes[plane][0], sizes[plane][1], GL_RED,
                          GL_UNSIGNED_BYTE, picture->data[plane]);
    }
    gl->glViewport(0, 0, int(window.width() * ratio), int(window.height() * ratio));
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    context.swapBuffers(&window);
    gl->glFinish();
  }
  const double cpu = ProcessCpuSeconds() - cpu_before;
  gl->glDeleteTextures(3, textures);
  context.doneCurrent();
  state.counters["s_per_frame"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["cpu_ms_per_frame"] = state.iterations() > 0 ? 1000.0 * cpu / double(state.iterations()) : 0;
}
BENCHMARK(OpenGlFloorUploadClearSwap)
    ->ArgNames({"w", "h"})
    ->Args({540, 960})
    ->Args({1080, 1920})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  velmora::testing::XvfbServer server;
  if (!server.Start("2000x2000x24")) {
    std::fprintf(stderr, "presenters_bench: Xvfb did not start\n");
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
