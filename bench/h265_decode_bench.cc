// H.265 decoding on the live path: latency per access unit (packet in to
// picture out) and CPU per frame of our decoder and the path to the video
// sink, beside FFmpeg alone on the same clip in the same run with one, two,
// four and as many slice threads as the machine has cores, for 720x1280 at
// 30 fps and 1080x1920 at 60 fps, each with the local peer's encoder settings
// with wavefronts on (x265's default) and off; and the bytes copied per frame
// between decoder and sink. The floor of a clip is the best of the FFmpeg
// set-ups on it. Ours decodes on one thread: the FFmpeg rows with more
// threads show whether a machine would gain from sharing a picture.
//
// The clip is fed back to back. A picture that comes out only after later
// packets were sent counts those packets as frames held back; on a live
// stream each of them costs one frame interval, so live_latency_ms is the
// measured latency plus held_back_frames times the interval.
#include <api/video/encoded_image.h>
#include <api/video/video_frame.h>
#include <api/video_codecs/video_decoder.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/vykrtc/h265_clips.h"
#include "vykrtc/h265/decoded_picture_buffer.h"
#include "vykrtc/h265/h265_decoder.h"

namespace {

using vykrtc::testing::AccessUnit;
using Clock = std::chrono::steady_clock;

struct ClipCase {
  int width;
  int height;
  int fps;
};
constexpr ClipCase kCases[] = {{720, 1280, 30}, {1080, 1920, 60}};

// What the session passes the decoder as its cores: the machine's.
int MachineCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// The local peer's encoder: x265 ultrafast, zero latency, closed GOPs, a key
// frame every 60 pictures; wavefront parallel processing is x265's default.
const std::vector<AccessUnit>& Clip(int index, bool wavefront) {
  static std::map<std::pair<int, bool>, std::vector<AccessUnit>> clips;
  auto found = clips.find({index, wavefront});
  if (found != clips.end()) return found->second;
  const ClipCase& c = kCases[index];
  const auto folder = std::filesystem::temp_directory_path() / ("vykrtc_bench_" + std::to_string(::getpid()));
  auto units = vykrtc::testing::MakeClip(
      folder, {c.width, c.height, 90, 60, std::string("open-gop=0:") + (wavefront ? "wpp" : "no-wpp")});
  std::filesystem::remove_all(folder);
  return clips.emplace(std::make_pair(index, wavefront), std::move(units)).first->second;
}

void Label(benchmark::State& state, const std::string& set_up) {
  const ClipCase& c = kCases[state.range(0)];
  state.SetLabel(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps) +
                 (state.range(1) != 0 ? " wpp " : " no-wpp ") + set_up);
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Send times of the packets in flight and what came out of them.
struct LatencyMeter {
  std::map<int64_t, Clock::time_point> sent;  // by packet number
  int64_t packets_sent = 0;
  int64_t pictures = 0;
  double latency_ns = 0;
  double held_back = 0;

  void Sent(int64_t number) {
    sent[number] = Clock::now();
    ++packets_sent;
  }
  void Out(int64_t number) {
    auto it = sent.find(number);
    if (it == sent.end()) return;
    latency_ns += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - it->second).count());
    held_back += static_cast<double>(packets_sent - 1 - number);
    sent.erase(it);
    ++pictures;
  }
  void Report(benchmark::State& state, double cpu_seconds, int fps) const {
    const double n = pictures > 0 ? static_cast<double>(pictures) : 1;
    const double latency_ms = latency_ns / n / 1e6;
    const double held = held_back / n;
    state.counters["latency_ms"] = latency_ms;
    state.counters["held_back_frames"] = held;
    state.counters["live_latency_ms"] = latency_ms + held * 1000.0 / fps;
    state.counters["cpu_ms_per_frame"] = cpu_seconds * 1000.0 / n;
    state.SetItemsProcessed(pictures);
  }
};

// FFmpeg's hevc decoder alone with range(2) slice threads (0: the machine's
// cores), low delay. Frame threads are left out: each extra one holds a
// picture back for a frame interval, which no live screen can afford.
void FfmpegAlone(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const auto& clip = Clip(index, state.range(1) != 0);
  const int threads = state.range(2) > 0 ? static_cast<int>(state.range(2)) : MachineCores();
  Label(state, "ffmpeg slice threads " + std::to_string(threads));
  if (clip.empty()) {
    state.SkipWithError("clip encoding failed");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder_by_name("hevc");
  LatencyMeter meter;
  double cpu = 0;
  for (auto _ : state) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = threads;
    context->thread_type = FF_THREAD_SLICE;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> input;
    const double cpu_before = ProcessCpuSeconds();
    const auto receive = [&] {
      while (avcodec_receive_frame(context, frame) == 0) {
        meter.Out(frame->pts);
        av_frame_unref(frame);
      }
    };
    for (const AccessUnit& unit : clip) {
      input.assign(unit.begin(), unit.end());
      input.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      packet->data = input.data();
      packet->size = static_cast<int>(unit.size());
      packet->pts = meter.packets_sent;
      meter.Sent(meter.packets_sent);
      avcodec_send_packet(context, packet);
      receive();
    }
    avcodec_send_packet(context, nullptr);
    receive();
    cpu += ProcessCpuSeconds() - cpu_before;
    meter.sent.clear();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  meter.Report(state, cpu, kCases[index].fps);
}
BENCHMARK(FfmpegAlone)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 2, 4, 0}})
    ->ArgNames({"size", "wpp", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

// What the session's frame sink does with each frame: take the decoder's
// record out of the buffer and hand a copy of it to the application's sink.
class SinkPath : public webrtc::DecodedImageCallback {
 public:
  explicit SinkPath(LatencyMeter* meter) : meter_(meter) {}
  int32_t Decoded(webrtc::VideoFrame& frame) override {
    const auto* buffer = vykrtc::internal::DecodedPictureBuffer::From(frame.video_frame_buffer().get());
    if (buffer == nullptr) return -1;
    vykrtc::DecodedVideoFrame record = buffer->frame();
    record.timestamp_us = frame.timestamp_us();
    benchmark::DoNotOptimize(record.picture.get());
    meter_->Out(record.rtp_timestamp / 3000 - 1);
    return 0;
  }

 private:
  LatencyMeter* meter_;
};

void OurDecoderAndSink(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const auto& clip = Clip(index, state.range(1) != 0);
  Label(state, "ours on " + std::to_string(MachineCores()) + " cores");
  if (clip.empty()) {
    state.SkipWithError("clip encoding failed");
    return;
  }
  std::vector<webrtc::EncodedImage> images;
  for (size_t i = 0; i < clip.size(); ++i) {
    webrtc::EncodedImage image;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(clip[i].data(), clip[i].size()));
    image.SetTimestamp(static_cast<uint32_t>(3000 * (i + 1)));
    images.push_back(image);
  }
  LatencyMeter meter;
  SinkPath sink(&meter);
  const uint64_t copied_before = vykrtc::internal::BytesCopiedToI420();
  double cpu = 0;
  for (auto _ : state) {
    auto decoder = vykrtc::internal::CreateSystemH265Decoder(
        vykrtc::internal::PlatformH265BackendKind::kFfmpegSoftware, "", nullptr, nullptr);
    webrtc::VideoDecoder::Settings settings;
    settings.set_number_of_cores(MachineCores());
    decoder->Configure(settings);
    decoder->RegisterDecodeCompleteCallback(&sink);
    const double cpu_before = ProcessCpuSeconds();
    for (size_t i = 0; i < images.size(); ++i) {
      meter.Sent(static_cast<int64_t>(i));
      decoder->Decode(images[i], false, 0);
    }
    cpu += ProcessCpuSeconds() - cpu_before;
    // Packet numbers restart with each pass: held-back counts stay per pass.
    meter.packets_sent = 0;
    meter.sent.clear();
  }
  meter.Report(state, cpu, kCases[index].fps);
  state.counters["bytes_copied_per_frame"] =
      meter.pictures > 0
          ? static_cast<double>(vykrtc::internal::BytesCopiedToI420() - copied_before) / static_cast<double>(meter.pictures)
          : 0;
}
BENCHMARK(OurDecoderAndSink)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"size", "wpp"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
