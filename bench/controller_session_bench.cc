// The controller session on loopback against the local service executable
// (edge and independent WebRTC peer in a process of its own): time from
// StartFromConfigPath to the first decoded frame, and the round trip of a
// control message (clipboard request out, the device's reply back), each as a
// median, beside the physical floor: a bare data-channel round trip between
// two peer connections of the same WebRTC library in one process, and the
// same request answered by the local service's own WebRTC peer (GStreamer)
// in a process of its own, the far end the session's request meets; and how
// long a control send from another thread takes while the session streams
// and collects its statistics (median, p99 and maximum).
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/controller_session/controller_session.h"
#include "bench/loopback_data_channel_pair.h"
#include "tests/controller_session/local_service_process.h"

namespace {

using namespace std::chrono_literals;
using velmora::app::ControllerSession;
using velmora::app::ControllerSessionCallbacks;

double MedianMs(std::vector<std::chrono::nanoseconds> samples) {
  std::sort(samples.begin(), samples.end());
  return std::chrono::duration<double, std::milli>(samples[samples.size() / 2]).count();
}

// Counts frames and clipboard replies of one session.
struct Signals {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  int replies = 0;

  ControllerSessionCallbacks Callbacks() {
    ControllerSessionCallbacks callbacks;
    callbacks.on_frame = [this](velmora::app::ControllerPresentedFrame) {
      std::lock_guard<std::mutex> lock(mutex);
      ++frames;
      changed.notify_all();
    };
    callbacks.on_control_message = [this](std::string) {
      std::lock_guard<std::mutex> lock(mutex);
      ++replies;
      changed.notify_all();
    };
    return callbacks;
  }
  int Frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  int Replies() {
    std::lock_guard<std::mutex> lock(mutex);
    return replies;
  }
  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, predicate);
  }
};

void ReportMedian(benchmark::State& state, const std::vector<std::chrono::nanoseconds>& samples) {
  const double median = MedianMs(samples);
  state.SetIterationTime(median / 1000.0);
  state.counters["median_ms"] = median;
  state.counters["samples"] = static_cast<double>(samples.size());
}

void BM_StartToFirstFrame(benchmark::State& state) {
  velmora::app::testing::LocalServiceProcess service;
  if (!service.Running()) return state.SkipWithError("local service did not start");
  const std::string config = service.WriteConfig();
  std::vector<std::chrono::nanoseconds> samples;
  for (auto _ : state) {
    for (int run = 0; run < 7; ++run) {
      Signals signals;
      ControllerSession session;
      const auto begin = std::chrono::steady_clock::now();
      session.StartFromConfigPath(config, signals.Callbacks());
      if (!signals.WaitFor([&] { return signals.frames > 0; }, 30s)) {
        return state.SkipWithError("no first frame within 30 s");
      }
      samples.push_back(std::chrono::steady_clock::now() - begin);
      session.Stop();
    }
    ReportMedian(state, samples);
  }
}

// A session that streams from the local service once made; `error` says why
// it does not. The session goes before the signals and the service.
struct StreamingSession {
  velmora::app::testing::LocalServiceProcess service;
  Signals signals;
  ControllerSession session;
  const char* error = nullptr;

  StreamingSession() {
    if (!service.Running()) {
      error = "local service did not start";
      return;
    }
    session.StartFromConfigPath(service.WriteConfig(), signals.Callbacks());
    if (!signals.WaitFor([&] { return signals.frames > 0; }, 30s)) error = "no first frame";
  }
};

void BM_ControlRoundTrip(benchmark::State& state) {
  StreamingSession streaming;
  if (streaming.error != nullptr) return state.SkipWithError(streaming.error);
  Signals& signals = streaming.signals;
  ControllerSession& session = streaming.session;
  session.SetClipboard("bench", false);
  std::vector<std::chrono::nanoseconds> samples;
  for (auto _ : state) {
    for (int run = 0; run < 200; ++run) {
      const int before = signals.Replies();
      const auto begin = std::chrono::steady_clock::now();
      if (!session.RequestClipboard("copy")) return state.SkipWithError("control channel refused");
      if (!signals.WaitFor([&] { return signals.replies > before; }, 2s)) return state.SkipWithError("no reply");
      samples.push_back(std::chrono::steady_clock::now() - begin);
    }
    ReportMedian(state, samples);
  }
  session.Stop();
}

void BM_DataChannelFloor(benchmark::State& state) {
  auto pair = velmora::bench::LoopbackDataChannelPair::Connect(10s);
  std::vector<std::chrono::nanoseconds> samples;
  for (auto _ : state) {
    for (int run = 0; run < 200; ++run) {
      const auto trip = pair->RoundTrip(R"({"copy_key":"copy","type":"clipboard_get"})", 2s);
      if (trip.count() < 0) return state.SkipWithError("no echo");
      samples.push_back(trip);
    }
    ReportMedian(state, samples);
  }
}

// The floor of the control round trip: the same request from a bare peer
// connection, answered by the GStreamer peer in another process.
void BM_PeerProcessDataChannelFloor(benchmark::State& state) {
  std::unique_ptr<velmora::bench::LoopbackDataChannelPair> pair;
  try {
    pair = velmora::bench::LoopbackDataChannelPair::ConnectToPeerProcess(10s);
  } catch (const std::exception& error) {
    return state.SkipWithError(error.what());
  }
  std::vector<std::chrono::nanoseconds> samples;
  for (auto _ : state) {
    for (int run = 0; run < 200; ++run) {
      const auto trip = pair->RoundTrip(R"({"copy_key":"copy","type":"clipboard_get"})", 2s);
      if (trip.count() < 0) return state.SkipWithError("no reply");
      samples.push_back(trip);
    }
    ReportMedian(state, samples);
  }
}
BENCHMARK(BM_PeerProcessDataChannelFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of a session's set-up: two peer connections negotiate and open
// their data channel, with no service, edge, video or decoder involved.
void BM_DataChannelFloorConnect(benchmark::State& state) {
  std::vector<std::chrono::nanoseconds> samples;
  for (auto _ : state) {
    for (int run = 0; run < 7; ++run) {
      const auto begin = std::chrono::steady_clock::now();
      auto pair = velmora::bench::LoopbackDataChannelPair::Connect(10s);
      samples.push_back(std::chrono::steady_clock::now() - begin);
    }
    ReportMedian(state, samples);
  }
}

double QuantileMs(std::vector<std::chrono::nanoseconds> samples, double quantile) {
  std::sort(samples.begin(), samples.end());
  const size_t index = std::min(samples.size() - 1, static_cast<size_t>(quantile * static_cast<double>(samples.size())));
  return std::chrono::duration<double, std::milli>(samples[index]).count();
}

// Stop of a live session (frames flowing, worker in its signaling receive),
// beside the floor of closing one bare, connected peer connection, taken in
// the same run.
void BM_StopLiveSession(benchmark::State& state) {
  velmora::app::testing::LocalServiceProcess service;
  if (!service.Running()) return state.SkipWithError("local service did not start");
  const std::string config = service.WriteConfig();
  std::vector<std::chrono::nanoseconds> stops;
  std::vector<std::chrono::nanoseconds> floors;
  for (auto _ : state) {
    for (int run = 0; run < 20; ++run) {
      {
        Signals signals;
        ControllerSession session;
        session.StartFromConfigPath(config, signals.Callbacks());
        if (!signals.WaitFor([&] { return signals.frames > 0; }, 30s)) {
          return state.SkipWithError("no first frame within 30 s");
        }
        // Lands anywhere in the worker's receive wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * run % 400));
        const auto begin = std::chrono::steady_clock::now();
        session.Stop();
        stops.push_back(std::chrono::steady_clock::now() - begin);
      }
      auto pair = velmora::bench::LoopbackDataChannelPair::Connect(10s);
      floors.push_back(pair->CloseNear());
    }
    const double floor = std::max(MedianMs(floors), 1e-3);
    const double median = MedianMs(stops);
    state.SetIterationTime(median / 1000.0);
    state.counters["stop_median_ms"] = median;
    state.counters["stop_p95_ms"] = QuantileMs(stops, 0.95);
    state.counters["floor_median_ms"] = floor;
    state.counters["median_over_floor"] = median / floor;
    state.counters["p95_over_floor"] = QuantileMs(stops, 0.95) / floor;
  }
}

// A control send from a thread other than the worker, as the device window's
// UI thread makes it, while the session streams and its live loop collects
// statistics (WebRTC's collection at most once a second, which waits for the
// frame delivery under way): each send's own duration, not its round trip. A
// touch every 25 ms for 15 s spans some fifteen collections; a send that
// meets one waits for it, so collections show in the tail, not the median.
void BM_ControlSendDuringStats(benchmark::State& state) {
  StreamingSession streaming;
  if (streaming.error != nullptr) return state.SkipWithError(streaming.error);
  Signals& signals = streaming.signals;
  ControllerSession& session = streaming.session;
  // The first collections after the first frame still race the set-up's
  // last calls; the figure is about the steady stream.
  std::this_thread::sleep_for(2s);
  constexpr auto kPace = 25ms;
  constexpr int kSends = 600;
  std::vector<std::chrono::nanoseconds> samples;
  samples.reserve(kSends);
  for (auto _ : state) {
    const int frames_before = signals.Frames();
    // Paced from a fixed start, so that a send held up does not push the
    // later ones off the collections' phase.
    auto next = std::chrono::steady_clock::now();
    for (int send = 0; send < kSends; ++send) {
      std::this_thread::sleep_until(next);
      next += kPace;
      const bool down = send % 2 == 0;
      const double x = send % 4 < 2 ? 0.25 : 0.75;
      const auto begin = std::chrono::steady_clock::now();
      const bool sent = session.SendTouch(down ? "down" : "up", -1, x, 0.5, down ? 1.0 : 0.0, down ? 1 : 0, 720, 1280);
      samples.push_back(std::chrono::steady_clock::now() - begin);
      if (!sent) return state.SkipWithError("touch refused");
    }
    const int frames_during = signals.Frames() - frames_before;
    // Without frames in flight a collection has no delivery to wait for and
    // the figure would not be the one this measures.
    if (frames_during == 0) return state.SkipWithError("the stream stopped during the sends");
    ReportMedian(state, samples);
    state.counters["p99_ms"] = QuantileMs(samples, 0.99);
    state.counters["max_ms"] = QuantileMs(samples, 1.0);
    state.counters["frames"] = static_cast<double>(frames_during);
  }
  session.Stop();
}

BENCHMARK(BM_StartToFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataChannelFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataChannelFloorConnect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopLiveSession)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlSendDuringStats)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
