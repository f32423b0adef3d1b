// Depacketizing cost of a 720x1280 H.265 clip, per packet and per frame, for
// each way a sender may packetize it (no aggregation, zero-latency and
// max-size aggregation), beside the WebRTC library's own depacketizer on the
// same stream without aggregation (the only one it can take).
#include <benchmark/benchmark.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_h265.h>

#include <filesystem>

#include "tests/vykrtc/h265_clips.h"
#include "tests/vykrtc/h265_rtp_packets.h"
#include "vykrtc/h265_depacketizer.h"

namespace {

using vykrtc::testing::Aggregate;

struct Stream {
  std::vector<rtc::CopyOnWriteBuffer> packets;
  int64_t frames = 0;
};

const Stream& StreamFor(Aggregate mode) {
  static const std::vector<vykrtc::testing::AccessUnit> clip = [] {
    const auto folder = std::filesystem::temp_directory_path() / ("vykrtc_rtp_bench_" + std::to_string(::getpid()));
    auto units = vykrtc::testing::MakeClip(folder, {720, 1280, 60, 30});
    std::filesystem::remove_all(folder);
    return units;
  }();
  static std::map<Aggregate, Stream> streams;
  Stream& stream = streams[mode];
  if (stream.packets.empty()) {
    for (const auto& unit : clip) {
      for (const auto& packet : vykrtc::testing::Packetize(unit, mode)) {
        stream.packets.emplace_back(packet.data(), packet.size());
      }
    }
    stream.frames = static_cast<int64_t>(clip.size());
  }
  return stream;
}

template <typename Depacketizer>
void Run(benchmark::State& state, Aggregate mode, Depacketizer make) {
  const Stream& stream = StreamFor(mode);
  if (stream.packets.empty()) {
    state.SkipWithError("clip encoding failed");
    return;
  }
  for (auto _ : state) {
    auto depacketizer = make();
    for (const rtc::CopyOnWriteBuffer& packet : stream.packets) {
      auto parsed = depacketizer->Parse(packet);
      benchmark::DoNotOptimize(parsed);
    }
  }
  const auto per = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["packets"] = static_cast<double>(stream.packets.size());
  state.counters["per_packet"] = benchmark::Counter(static_cast<double>(stream.packets.size()), per);
  state.counters["per_frame"] = benchmark::Counter(static_cast<double>(stream.frames), per);
}

auto Ours() {
  return [] { return std::make_unique<vykrtc::internal::H265Depacketizer>(nullptr); };
}

void LibraryNoAggregation(benchmark::State& state) {
  Run(state, Aggregate::kNone, [] { return std::make_unique<webrtc::VideoRtpDepacketizerH265>(); });
}
void OursNoAggregation(benchmark::State& state) { Run(state, Aggregate::kNone, Ours()); }
void OursZeroLatency(benchmark::State& state) { Run(state, Aggregate::kZeroLatency, Ours()); }
void OursMaxSize(benchmark::State& state) { Run(state, Aggregate::kMaxSize, Ours()); }

BENCHMARK(LibraryNoAggregation);
BENCHMARK(OursNoAggregation);
BENCHMARK(OursZeroLatency);
BENCHMARK(OursMaxSize);

}  // namespace

BENCHMARK_MAIN();
