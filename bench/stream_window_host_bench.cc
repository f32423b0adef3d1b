// The device window on loopback, on a private X server against the local
// service executable:
// - click to photon: from a mouse press injected into the window to the first
//   screen picture that shows the simulated phone's marker at that place,
//   polled every millisecond, each touch after a pause drawn over one frame
//   interval so that touches fall all over the sender's capture cycle; median
//   and p99 (p95 and the maximum below 200 samples), beside the floor measured
//   in the same run, timed the same way: a controller
//   session of this process sends the same touch and waits for the first
//   decoded frame that shows the marker (control one way, the sender's frame
//   interval, encoding, transport and decoding; no window, no presenter), and
//   a control round trip;
// - a quality switch and a refresh, each from its request to its first new
//   frame, beside a session start inside the running host: the switch's own
//   new session, from the host's start line to its first frame (what a
//   switch must at least do), and the host's first session (its one-time
//   set-up included); for scale, a fresh start's first frame (host started
//   to first frame);
// - a refresh clicked while the host still waits for the previous window's
//   cleanup, from the click to the first frame, beside the same fresh start.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "app/controller_session/controller_session.h"
#include "platform/named_event.h"
#include "tests/stream_window_host/host_harness.h"
#include "tests/support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using velmora::app::ControllerSession;
using velmora::app::stream_window_host::testing::HostHarness;
using velmora::app::stream_window_host::testing::HostProcess;
using velmora::app::stream_window_host::testing::Image;
using velmora::app::stream_window_host::testing::Rgb;
using velmora::app::stream_window_host::testing::ScreenRect;
using velmora::app::stream_window_host::testing::WaitUntil;
using Samples = std::vector<std::chrono::nanoseconds>;

constexpr Rgb kMarker{255, 40, 40};

double Percentile(Samples samples, double share) {
  std::sort(samples.begin(), samples.end());
  const size_t index = std::min(samples.size() - 1, static_cast<size_t>(share * static_cast<double>(samples.size())));
  return std::chrono::duration<double, std::milli>(samples[index]).count();
}

// Fewer samples than this make a p99 one sample's luck.
constexpr size_t kSamplesForP99 = 200;

void Report(benchmark::State& state, const Samples& samples) {
  const double median = Percentile(samples, 0.5);
  state.SetIterationTime(median / 1000.0);
  state.counters["median_ms"] = median;
  if (samples.size() >= kSamplesForP99) {
    state.counters["p99_ms"] = Percentile(samples, 0.99);
  } else {
    state.counters["p95_ms"] = Percentile(samples, 0.95);
    state.counters["max_ms"] = Percentile(samples, 1.0);
  }
  state.counters["samples"] = static_cast<double>(samples.size());
}

// The settle time between touches plus a share of one frame interval of the
// 30 fps stream drawn anew each time: a fixed pause would put every touch at
// the same point of the sender's capture cycle.
std::chrono::microseconds PauseBetweenTouches(std::mt19937& random) {
  std::uniform_int_distribution<int> phase(0, 1'000'000 / 30);
  return std::chrono::microseconds(150'000 + phase(random));
}

// Polls every millisecond; a coarser poll rounds each figure up to its step.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One X server for the whole run.
velmora::testing::XvfbServer& Display() {
  static velmora::testing::XvfbServer server;
  static const bool started = server.Start("1600x1000x24");
  (void)started;
  return server;
}

// A host showing device 42, its picture on screen.
struct OpenWindow {
  HostHarness harness;
  std::unique_ptr<HostProcess> host;
  unsigned long window = 0;

  bool Open() {
    if (!harness.ok()) return false;
    host = harness.StartHost(harness.WriteStreamFile(42));
    const auto found = harness.WaitForHostWindow(*host);
    if (!found) return false;
    window = *found;
    return harness.WaitForLog("[first-frame]", 60s) && WaitUntil([&] { return PictureOnScreen(); }, 30s);
  }
  bool PictureOnScreen() { return !harness.x().Grab(harness.PictureArea(window)).Empty(); }
  bool MarkerAt(int x, int y) {
    const Image image = harness.x().Grab({x - 2, y - 2, 5, 5});
    return !image.Empty() && image.Count({0, 0, 5, 5}, kMarker, 70) >= 20;
  }
};

// Milliseconds since the epoch of a log line's local timestamp.
std::optional<std::chrono::system_clock::time_point> LineTime(const std::string& log, size_t at) {
  const size_t start = log.rfind('\n', at);
  const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, 23);
  std::tm parts{};
  int millis = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                  &parts.tm_min, &parts.tm_sec, &millis) != 7) {
    return std::nullopt;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(millis);
}

void BM_ClickToPhoton(benchmark::State& state) {
  Display();
  OpenWindow open;
  if (!open.Open()) return state.SkipWithError("the device window did not show its picture");
  const ScreenRect picture = open.harness.PictureArea(open.window);
  const int xs[2] = {picture.x + picture.width / 4, picture.x + picture.width * 3 / 4};
  const int y = picture.y + picture.height / 2;
  std::mt19937 random(std::random_device{}());
  Samples samples;
  for (auto _ : state) {
    for (int click = 0; click < 40; ++click) {
      const int x = xs[click % 2];
      open.harness.x().MoveTo(x, y);
      const auto begin = std::chrono::steady_clock::now();
      open.harness.x().Button(true);
      const bool seen = PollUntil([&] { return open.MarkerAt(x, y); }, 5s);
      const auto end = std::chrono::steady_clock::now();
      open.harness.x().Button(false);
      if (!seen) return state.SkipWithError("the marker never showed");
      samples.push_back(end - begin);
      std::this_thread::sleep_for(PauseBetweenTouches(random));
    }
    Report(state, samples);
  }
}

// The same touches from a controller session of this process, to the first
// decoded frame whose luma shows the marker.
struct DecodedMarker {
  std::mutex mutex;
  std::condition_variable changed;
  double x = 0;
  double y = 0;
  bool armed = false;
  bool seen = false;
  int replies = 0;
  int frames = 0;

  velmora::app::ControllerSessionCallbacks Callbacks() {
    velmora::app::ControllerSessionCallbacks callbacks;
    callbacks.on_frame = [this](velmora::app::ControllerPresentedFrame frame) {
      const AVFrame* picture = frame.picture.get();
      std::lock_guard lock(mutex);
      ++frames;
      if (armed && picture != nullptr && picture->data[0] != nullptr) {
        const int px = static_cast<int>(x * picture->width);
        const int py = static_cast<int>(y * picture->height);
        if (picture->data[0][static_cast<size_t>(py) * picture->linesize[0] + px] > 85) seen = true;
      }
      changed.notify_all();
    };
    callbacks.on_control_message = [this](std::string) {
      std::lock_guard lock(mutex);
      ++replies;
      changed.notify_all();
    };
    return callbacks;
  }
  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, predicate);
  }
};

void BM_DeviceLoopFloor(benchmark::State& state) {
  HostHarness harness;
  if (!harness.ok()) return state.SkipWithError("local service did not start");
  DecodedMarker marker;
  ControllerSession session;
  session.StartFromConfigPath(harness.WriteStreamFile(77), marker.Callbacks());
  if (!marker.WaitFor([&] { return marker.frames > 0; }, 60s)) return state.SkipWithError("no first frame");
  std::this_thread::sleep_for(500ms);
  std::mt19937 random(std::random_device{}());
  Samples samples;
  for (auto _ : state) {
    for (int touch = 0; touch < 40; ++touch) {
      const double x = touch % 2 == 0 ? 0.25 : 0.75;
      {
        std::lock_guard lock(marker.mutex);
        marker.x = x;
        marker.y = 0.5;
        marker.armed = true;
        marker.seen = false;
      }
      const auto begin = std::chrono::steady_clock::now();
      if (!session.SendTouch("down", -1, x, 0.5, 1.0, 1, 720, 1280)) return state.SkipWithError("touch refused");
      if (!marker.WaitFor([&] { return marker.seen; }, 5s)) return state.SkipWithError("no marker decoded");
      samples.push_back(std::chrono::steady_clock::now() - begin);
      session.SendTouch("up", -1, x, 0.5, 0.0, 0, 720, 1280);
      std::this_thread::sleep_for(PauseBetweenTouches(random));
    }
    Report(state, samples);
  }
  session.Stop();
}

void BM_ControlRoundTrip(benchmark::State& state) {
  HostHarness harness;
  if (!harness.ok()) return state.SkipWithError("local service did not start");
  DecodedMarker signals;
  ControllerSession session;
  session.StartFromConfigPath(harness.WriteStreamFile(78), signals.Callbacks());
  if (!signals.WaitFor([&] { return signals.frames > 0; }, 60s)) return state.SkipWithError("no first frame");
  session.SetClipboard("bench", false);
  Samples samples;
  for (auto _ : state) {
    for (int run = 0; run < 100; ++run) {
      int before = 0;
      {
        std::lock_guard lock(signals.mutex);
        before = signals.replies;
      }
      const auto begin = std::chrono::steady_clock::now();
      if (!session.RequestClipboard("copy")) return state.SkipWithError("control channel refused");
      if (!signals.WaitFor([&] { return signals.replies > before; }, 2s)) return state.SkipWithError("no reply");
      samples.push_back(std::chrono::steady_clock::now() - begin);
    }
    Report(state, samples);
  }
  session.Stop();
}

// From one log line to the next one after it, by the lines' own timestamps.
std::optional<std::chrono::nanoseconds> Between(const std::string& log, size_t from, const std::string& first,
                                                const std::string& second, size_t* next) {
  const size_t a = log.find(first, from);
  if (a == std::string::npos) return std::nullopt;
  const size_t b = log.find(second, a);
  if (b == std::string::npos) return std::nullopt;
  const auto ta = LineTime(log, a);
  const auto tb = LineTime(log, b);
  if (!ta || !tb) return std::nullopt;
  *next = b;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*tb - *ta);
}

void SwitchToFirstFrame(benchmark::State& state, bool quality) {
  Display();
  OpenWindow open;
  if (!open.Open()) return state.SkipWithError("the device window did not show its picture");
  const auto geometry = open.harness.x().Geometry(open.window);
  // Quality is the side bar's first button, refresh its second.
  const int x = geometry->x + geometry->width - 23;
  const int y = geometry->y + 41 + 7 + 15 + (quality ? 0 : 38);
  Samples samples;
  Samples session_starts;
  size_t from = 0;
  for (auto _ : state) {
    for (int run = 0; run < 8; ++run) {
      const size_t completed = run + 1;
      open.harness.x().Click(x, y);
      const bool done = WaitUntil(
          [&] {
            const std::string log = open.harness.Log();
            size_t count = 0;
            for (size_t at = log.find("switch_complete"); at != std::string::npos; at = log.find("switch_complete", at + 1)) ++count;
            return count >= completed;
          },
          60s);
      if (!done) return state.SkipWithError("the switch did not complete");
      size_t next = 0;
      const auto took = Between(open.harness.Log(), from, "switch_request", "switch_first_frame", &next);
      if (!took) return state.SkipWithError("switch lines missing");
      samples.push_back(*took);
      // The switch's own session start inside the running host, from the
      // host's start line of the new session to its first frame: the part
      // of a switch nothing can save.
      const std::string log = open.harness.Log();
      size_t unused = 0;
      const size_t request = log.find("switch_request", from);
      if (const auto start = Between(log, request, "[stream-window] startup config=", "switch_first_frame", &unused)) {
        session_starts.push_back(*start);
      }
      from = next;
      std::this_thread::sleep_for(300ms);
    }
    Report(state, samples);
    if (!session_starts.empty()) state.counters["session_start_median_ms"] = Percentile(session_starts, 0.5);
  }
}

void BM_QualitySwitchToFirstFrame(benchmark::State& state) { SwitchToFirstFrame(state, true); }
void BM_RefreshToFirstFrame(benchmark::State& state) { SwitchToFirstFrame(state, false); }

// Six hosts started afresh, each in a harness of its own: `one_start` starts
// and measures one of them, adding its sample, and gives the reason when it
// could not (null when it could).
template <typename OneStart>
void SampleHostStarts(benchmark::State& state, OneStart one_start) {
  Display();
  Samples samples;
  for (auto _ : state) {
    for (int run = 0; run < 6; ++run) {
      HostHarness harness;
      if (!harness.ok()) return state.SkipWithError("local service did not start");
      if (const char* failed = one_start(harness, run, samples)) return state.SkipWithError(failed);
    }
    Report(state, samples);
  }
}

void BM_FreshStartToFirstFrame(benchmark::State& state) {
  SampleHostStarts(state, [](HostHarness& harness, int, Samples& samples) -> const char* {
    const auto begin = std::chrono::system_clock::now();
    auto host = harness.StartHost(harness.WriteStreamFile(42));
    if (!harness.WaitForLog("[first-frame]", 60s)) return "no first frame";
    const std::string log = harness.Log();
    const auto first = LineTime(log, log.find("[first-frame]"));
    if (!first) return "no timestamp";
    samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(*first - begin));
    return nullptr;
  });
}

// The host opens while the previous window is still closing (its cleanup
// event held); the user clicks refresh before the held start could run. From
// the click to the first frame; the cleanup is released once the switch is on
// its way, and the start that waited for it must not disturb the new stream.
void BM_RefreshDuringDelayedStartToFirstFrame(benchmark::State& state) {
  SampleHostStarts(state, [](HostHarness& harness, int run, Samples& samples) -> const char* {
    const std::string held_name =
        "Local\\VelmoraStreamCleanup_bench_" + std::to_string(::getpid()) + "_" + std::to_string(run);
    auto held = velmora::platform::NamedEvent::Create(held_name);
    if (!held) return "cleanup event not made";
    auto host = harness.StartHost(harness.WriteStreamFile(42), {"--wait-cleanup-event", held_name});
    const auto window = harness.WaitForHostWindow(*host);
    if (!window || !harness.WaitForLog("[startup] waiting_previous_cleanup", 30s)) {
      velmora::platform::NamedEvent::Remove(held_name);
      return "the window did not open";
    }
    const auto geometry = harness.x().Geometry(*window);
    const auto begin = std::chrono::system_clock::now();
    harness.x().Click(geometry->x + geometry->width - 23, geometry->y + 41 + 7 + 38 + 15);
    const bool switching = harness.WaitForLog("switch_phase=waiting_controller_start", 30s);
    held->Set();
    const bool played = switching && harness.WaitForLog("switch_complete reason=refresh", 60s);
    velmora::platform::NamedEvent::Remove(held_name);
    if (!played) return "the refresh did not reach its first frame";
    const std::string log = harness.Log();
    if (log.find("previous_cleanup_wait_timeout") != std::string::npos) return "the click came after the wait ended";
    const auto first = LineTime(log, log.find("[first-frame]"));
    if (!first) return "no timestamp";
    samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(*first - begin));
    return nullptr;
  });
}

// A session start inside the running host: its first session, from the line
// the host writes as it starts the session (the process and its window are
// up by then) to its first frame. It still carries the one-time set-up of
// the media engine and the presenter, which a switch's session does not.
void BM_SessionStartInRunningHost(benchmark::State& state) {
  SampleHostStarts(state, [](HostHarness& harness, int, Samples& samples) -> const char* {
    auto host = harness.StartHost(harness.WriteStreamFile(42));
    if (!harness.WaitForLog("[first-frame]", 60s)) return "no first frame";
    size_t next = 0;
    const auto took = Between(harness.Log(), 0, "[stream-window] startup config=", "[first-frame]", &next);
    if (!took) return "start lines missing";
    samples.push_back(*took);
    return nullptr;
  });
}

// What a device window playing 30 fps writes to the shared log in a minute
// without diagnostics: the statistics lines, not a line per frame.
void BM_HostLogBytesPerMinute(benchmark::State& state) {
  Display();
  OpenWindow open;
  if (!open.Open()) return state.SkipWithError("the device window did not show its picture");
  constexpr auto kSpan = 20s;
  for (auto _ : state) {
    const size_t before = open.harness.Log().size();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kSpan);
    const size_t after = open.harness.Log().size();
    const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / 60.0;
    state.SetIterationTime(minutes * 60.0);
    state.counters["log_bytes_per_minute"] = static_cast<double>(after - before) / minutes;
  }
}

BENCHMARK(BM_HostLogBytesPerMinute)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ClickToPhoton)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceLoopFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QualitySwitchToFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshToFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshStartToFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshDuringDelayedStartToFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionStartInRunningHost)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
