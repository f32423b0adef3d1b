// The dashboard's live wall: 12 and 20 cards at the thumbnail profile (the
// local service executable in a process of its own, cards in windows under a
// private X server), beside two floors measured in the same run: the same
// sessions with a bare counting sink, and FFmpeg decoding the same kind of
// stream alone (encoded here with the service's settings).
//
// Over 10 s after the last card's first frame: client CPU per card and per
// presented frame, the user-interface thread's share per presented frame,
// frames decoded and presented per card, and the service's and the X
// server's CPU apart. Starts go through the wall's scheduler: the time from
// the first dispatch to each card's first frame, and the most starts in
// flight at once; and the rest of the ramp after the device page was left
// and shown again, beside the same ramp not left. Run it under
// `taskset -c 0,1` for the two-core figure.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "app/shell_state/shell_state.h"
#include "app/thumbnails/thumbnail_manager.h"
#include "app/thumbnails/thumbnail_preview.h"
#include "app/thumbnails/thumbnail_scheduler.h"
#include "app/thumbnails/thumbnail_session.h"
#include "app/thumbnails/thumbnail_shell_link.h"
#include "app/thumbnails/thumbnail_shutdown.h"
#include "tests/controller_session/local_service_process.h"
#include "tests/support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmora::app;
constexpr auto kMeasure = std::chrono::seconds(10);

double Seconds(const timespec& t) { return t.tv_sec + t.tv_nsec * 1e-9; }

double ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Seconds(t);
}

// utime + stime of another process, in seconds.
double ChildCpu(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && (fields >> field); ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs the event loop (sleeping while idle) for a while, or until `done`,
// which is looked at every 20 ms.
void Pump(std::chrono::milliseconds time, const std::function<bool()>& done = {}) {
  QEventLoop loop;
  QTimer end;
  end.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
  end.start(static_cast<int>(time.count()));
  QTimer check;
  if (done) {
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    check.start(20);
  }
  loop.exec();
}

struct World {
  World() {
    if (!xvfb.Start("1600x1200x24")) std::abort();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app = std::make_unique<QApplication>(argc, argv);
    service = std::make_unique<velmora::app::testing::LocalServiceProcess>();
    if (!service->Running()) std::abort();
    runtime = ShellThumbnailRuntimePool(true).AcquireRuntime(nullptr, "direct");
  }
  velmora::testing::XvfbServer xvfb;
  int argc = 1;
  char name[16] = "wall_bench";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
  std::unique_ptr<velmora::app::testing::LocalServiceProcess> service;
  std::shared_ptr<vykrtc::Runtime> runtime;
};

std::unique_ptr<World> the_world;

World& TheWorld() {
  if (!the_world) the_world = std::make_unique<World>();
  return *the_world;
}

ShellThumbnailSessionConfig Config(World& world, std::int64_t device) {
  ShellThumbnailSessionConfig config;
  config.api_base_url = world.service->BaseUrl();
  config.user_token = "tok-1";
  config.device_id = device;
  config.shared_runtime = world.runtime;
  return config;
}

void StopAll(std::vector<std::shared_ptr<ThumbnailSession>>& sessions) {
  for (auto& session : sessions) session->RequestStopAsync(false);
  for (auto& session : sessions) {
    session->Stop();
    const auto closed = session->TakeCloseFuture();
    if (closed.valid()) closed.wait_for(std::chrono::seconds(5));
  }
  sessions.clear();
}

// The same sessions with nothing but a counting sink.
void BM_BareSessions(benchmark::State& state) {
  World& world = TheWorld();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::shared_ptr<std::atomic<int>>> frames;
    std::vector<std::shared_ptr<ThumbnailSession>> sessions;
    for (int i = 0; i < n; ++i) {
      auto count = std::make_shared<std::atomic<int>>(0);
      ShellThumbnailSessionCallbacks callbacks;
      callbacks.on_frame = [count](vykrtc::DecodedVideoFrame) { count->fetch_add(1); };
      auto session = std::make_shared<ShellThumbnailSession>();
      session->Start(Config(world, 500 + i), callbacks);
      frames.push_back(count);
      sessions.push_back(session);
    }
    Pump(std::chrono::seconds(60), [&] {
      return std::all_of(frames.begin(), frames.end(), [](const auto& c) { return c->load() > 0; });
    });
    const double cpu0 = ProcessCpu();
    const double service0 = ChildCpu(world.service->pid());
    int frames0 = 0;
    for (const auto& c : frames) frames0 += c->load();
    std::this_thread::sleep_for(kMeasure);
    int decoded = -frames0;
    for (const auto& c : frames) decoded += c->load();
    const double cpu = ProcessCpu() - cpu0;
    state.counters["client_cpu_share"] = cpu / std::chrono::duration<double>(kMeasure).count();
    state.counters["client_ms_per_frame"] = decoded > 0 ? 1000.0 * cpu / decoded : 0;
    state.counters["fps_per_stream"] = decoded / (n * std::chrono::duration<double>(kMeasure).count());
    state.counters["service_cpu_share"] =
        (ChildCpu(world.service->pid()) - service0) / std::chrono::duration<double>(kMeasure).count();
    StopAll(sessions);
  }
}

// Shows what the wall's scheduler, workers and cards cost over the sessions.
class WallShellLink final : public ThumbnailShellLink {
 public:
  std::function<void()> on_dispatch;
  bool WindowAlive() const override { return true; }
  bool PostGeometryChanged() override { return true; }
  bool PostStartDispatch() override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { if (on_dispatch) on_dispatch(); },
                              Qt::QueuedConnection);
    return true;
  }
  std::unique_ptr<ShellThumbnailShutdownContext> PostShutdownDone(
      std::unique_ptr<ShellThumbnailShutdownContext> context) override {
    return context;
  }
  bool PostCardAction(std::int64_t, int) override { return true; }
  void StartTimer(int, int) override {}
  void StopTimer(int) override {}
  bool WindowMinimized() const override { return false; }
};

// The window the wall's cards live in, shown and given time to map before
// any card is laid out in it.
struct WallWindow {
  WallWindow() {
    window.resize(1600, 1200);
    viewport = new QWidget(&window);
    viewport->setGeometry(0, 0, 1600, 1200);
    window.show();
    Pump(std::chrono::milliseconds(300));
  }
  QWidget window;
  QWidget* viewport = nullptr;
};

// One wall as the dashboard builds it: a shell on the device page, n cards in
// rows of eight, each with a slot in the manager and its start pending.
struct Wall {
  struct Cards {
    std::int64_t first_device_id = 0;
    bool with_footer = false;
    bool leased = false;
  };

  Wall(World& world, int n, const Cards& how) {
    shell_state.active_view = kDashboardView;
    shell_state.active_page = kDevicePage;
    shell_state.runtime->session_token = "tok-1";
    shell_state.prefs.api_base_url = world.service->BaseUrl();
    for (int i = 0; i < n; ++i) {
      velmora::DeviceRecord device;
      device.id = how.first_device_id + i;
      shell_state.account.devices.push_back(device);
      auto card = std::make_shared<ShellThumbnailCard>(velmora::presenters::PresenterKind::kSoftware, link);
      ShellThumbnailCardLayout layout;
      layout.parent = surface.viewport;
      layout.device_id = device.id;
      layout.label_text = L"CN" + std::to_wstring(device.id);
      if (how.with_footer) {
        layout.footer_title = L"云手机";
        layout.footer_subtitle = L"剩余 2天3时";
      }
      layout.visible = true;
      const int column = i % 8, row = i / 8;
      layout.host_rect = {column * 196, row * 340, column * 196 + 190, row * 340 + 334};
      layout.card_rect = {column * 196 + 4, row * 340 + 4, column * 196 + 186, row * 340 + 330};
      card->ApplyLayout(layout, false);
      cards.push_back(card);
      ThumbnailSlotFactories one;
      one.make_card = [card] { return card; };
      one.make_session = factories.make_session;
      EnsureThumbnailSlot(manager.device_slots[device.id], one);
      if (how.leased) manager.device_slots[device.id]->leased = true;
      manager.device_slots[device.id]->start_state->start_pending.store(true);
    }
  }

  // Stops every session and destroys the cards while the window still
  // stands, as the shell does on leaving the wall.
  void TearDown() {
    std::vector<std::shared_ptr<ThumbnailSession>> sessions;
    for (auto& [id, slot] : manager.device_slots) {
      sessions.push_back(slot->session);
      CancelThumbnailSlotStart(slot->start_state);
    }
    StopAll(sessions);
    for (auto& card : cards) card->Destroy();
    manager.device_slots.clear();
  }

  static ThumbnailSlotFactories SessionFactories() {
    ThumbnailSlotFactories made;
    made.make_session = [] { return std::make_shared<ShellThumbnailSession>(); };
    return made;
  }

  WallWindow surface;
  ShellState shell_state;
  std::shared_ptr<WallShellLink> link = std::make_shared<WallShellLink>();
  std::vector<std::shared_ptr<ShellThumbnailCard>> cards;
  ThumbnailSlotFactories factories = SessionFactories();
  ShellThumbnailManager manager{factories, true};
};

void BM_Wall(benchmark::State& state) {
  World& world = TheWorld();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Wall wall(world, n, {.first_device_id = 700, .with_footer = true});
    std::atomic<int> max_inflight{0};
    const auto dispatch_start = Clock::now();
    wall.link->on_dispatch = [&] {
      wall.manager.ResetDispatchSignal();
      RunThumbnailStartDispatch(wall.link, &wall.shell_state, wall.manager);
      int inflight = 0;
      for (const auto& [id, slot] : wall.manager.device_slots) {
        inflight += slot->start_state->start_inflight.load() ? 1 : 0;
      }
      max_inflight.store(std::max(max_inflight.load(), inflight));
    };
    wall.link->on_dispatch();
    std::vector<double> first_frame_ms(n, -1);
    Pump(std::chrono::seconds(90), [&] {
      bool all = true;
      for (int i = 0; i < n; ++i) {
        if (first_frame_ms[i] < 0 && wall.cards[i]->preview()->counters().has_frame) {
          first_frame_ms[i] = std::chrono::duration<double, std::milli>(Clock::now() - dispatch_start).count();
        }
        all = all && first_frame_ms[i] >= 0;
      }
      return all;
    });
    std::vector<std::uint64_t> submitted0(n), presented0(n);
    for (int i = 0; i < n; ++i) {
      submitted0[i] = wall.cards[i]->preview()->counters().submit_count;
      presented0[i] = wall.cards[i]->preview()->counters().presented_count;
    }
    const double cpu0 = ProcessCpu(), ui0 = ThreadCpu();
    const double service0 = ChildCpu(world.service->pid()), xvfb0 = ChildCpu(world.xvfb.pid());
    Pump(kMeasure);
    const double cpu = ProcessCpu() - cpu0, ui = ThreadCpu() - ui0;
    const double service = ChildCpu(world.service->pid()) - service0, xvfb = ChildCpu(world.xvfb.pid()) - xvfb0;
    std::uint64_t decoded = 0, presented = 0;
    for (int i = 0; i < n; ++i) {
      decoded += wall.cards[i]->preview()->counters().submit_count - submitted0[i];
      presented += wall.cards[i]->preview()->counters().presented_count - presented0[i];
    }
    const double seconds = std::chrono::duration<double>(kMeasure).count();
    state.counters["client_cpu_share"] = cpu / seconds;
    state.counters["client_cpu_share_per_card"] = cpu / seconds / n;
    state.counters["client_ms_per_presented"] = presented > 0 ? 1000.0 * cpu / presented : 0;
    state.counters["ui_ms_per_presented"] = presented > 0 ? 1000.0 * ui / presented : 0;
    state.counters["decoded_fps_per_card"] = decoded / (n * seconds);
    state.counters["presented_fps_per_card"] = presented / (n * seconds);
    state.counters["service_cpu_share"] = service / seconds;
    state.counters["xvfb_cpu_share"] = xvfb / seconds;
    state.counters["first_frame_ms_median"] = [&] {
      std::vector<double> sorted = first_frame_ms;
      std::sort(sorted.begin(), sorted.end());
      return sorted[sorted.size() / 2];
    }();
    state.counters["first_frame_ms_last"] = *std::max_element(first_frame_ms.begin(), first_frame_ms.end());
    state.counters["max_starts_in_flight"] = max_inflight.load();
    wall.TearDown();
  }
}

// The ramp of starts, two at a time, left mid-way: after the first two
// cards' first frames the device page is left for a second and shown
// again, as the wall does it (cards resumed, the scheduler woken for any
// start still pending). Reported: the time from the return (range 1) or,
// without leaving (range 0), from the same point of the ramp, to the last
// card's first frame.
void BM_WallRampReturn(benchmark::State& state) {
  World& world = TheWorld();
  const int n = static_cast<int>(state.range(0));
  const bool leave = state.range(1) != 0;
  constexpr int kBeforeLeaving = 2;
  for (auto _ : state) {
    Wall wall(world, n, {.first_device_id = 900, .leased = true});
    wall.link->on_dispatch = [&] {
      wall.manager.ResetDispatchSignal();
      RunThumbnailStartDispatch(wall.link, &wall.shell_state, wall.manager);
    };
    wall.link->on_dispatch();
    const auto framed = [&] {
      int count = 0;
      for (const auto& card : wall.cards) count += card->preview()->counters().has_frame ? 1 : 0;
      return count;
    };
    Pump(std::chrono::seconds(90), [&] { return framed() >= kBeforeLeaving; });
    if (leave) {
      wall.shell_state.active_page = 1;
      Pump(std::chrono::seconds(1));
      wall.shell_state.active_page = kDevicePage;
      wall.manager.SetCardsSuspended(false);
      if (wall.manager.AnyLeasedStartPending()) wall.manager.SignalDispatch(wall.link.get());
    }
    const auto from = Clock::now();
    const bool all = [&] {
      Pump(std::chrono::seconds(90), [&] { return framed() == n; });
      return framed() == n;
    }();
    state.counters["to_last_first_frame_ms"] =
        all ? std::chrono::duration<double, std::milli>(Clock::now() - from).count() : -1;
    wall.TearDown();
  }
}

// FFmpeg alone: the same kind of picture encoded with the service's
// settings, then decoded over and over on one thread or two.
void BM_DecodeAlone(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::vector<std::uint8_t>> packets;
  {
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx265");
    if (encoder == nullptr) {
      state.SkipWithError("no libx265 encoder");
      return;
    }
    AVCodecContext* enc = avcodec_alloc_context3(encoder);
    enc->width = 180;
    enc->height = 320;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 15};
    enc->bit_rate = 300000;
    enc->gop_size = 30;
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
    av_opt_set(enc->priv_data, "x265-params", "open-gop=0:pools=none:frame-threads=1:log-level=error", 0);
    avcodec_open2(enc, encoder, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->width = 180;
    frame->height = 320;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < 150; ++i) {
      av_frame_make_writable(frame);
      for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 180; ++x) {
          const int dx = x - (40 + (i * 5) % 100), dy = y - (60 + (i * 7) % 200);
          frame->data[0][y * frame->linesize[0] + x] = dx * dx + dy * dy < 400 ? 235 : 90;
        }
      }
      for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < 160; ++y) std::fill_n(frame->data[plane] + y * frame->linesize[plane], 90, plane == 1 ? 160 : 90);
      }
      frame->pts = i;
      avcodec_send_frame(enc, frame);
      while (avcodec_receive_packet(enc, packet) == 0) {
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
      }
    }
    avcodec_send_frame(enc, nullptr);
    while (avcodec_receive_packet(enc, packet) == 0) {
      packets.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
  }
  std::uint64_t decoded = 0;
  double cpu = 0;
  for (auto _ : state) {
    AVCodecContext* dec = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_HEVC));
    dec->thread_count = threads;
    dec->thread_type = FF_THREAD_FRAME;
    avcodec_open2(dec, avcodec_find_decoder(AV_CODEC_ID_HEVC), nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const double cpu0 = ProcessCpu();
    for (const auto& bytes : packets) {
      av_new_packet(packet, static_cast<int>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), packet->data);
      avcodec_send_packet(dec, packet);
      av_packet_unref(packet);
      while (avcodec_receive_frame(dec, frame) == 0) ++decoded;
    }
    avcodec_send_packet(dec, nullptr);
    while (avcodec_receive_frame(dec, frame) == 0) ++decoded;
    cpu += ProcessCpu() - cpu0;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
  }
  state.counters["cpu_ms_per_frame"] = decoded > 0 ? 1000.0 * cpu / decoded : 0;
}

}  // namespace

BENCHMARK(BM_DecodeAlone)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSessions)->Arg(12)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Wall)->Arg(12)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WallRampReturn)->Args({12, 0})->Args({12, 1})->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The service and the X server end with the world, not with the process.
  the_world.reset();
  return 0;
}
