// Decode cost per frame of a 720x1280 H.265 clip through our decoder and the
// path to the video sink, against FFmpeg alone on the same clip with the same
// threads; and the bytes copied per frame between decoder and sink.
#include <api/video/encoded_image.h>
#include <api/video/video_frame.h>
#include <api/video_codecs/video_decoder.h>
#include <benchmark/benchmark.h>

#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/vykrtc/h265_clips.h"
#include "vykrtc/h265/decoded_picture_buffer.h"
#include "vykrtc/h265/h265_decoder.h"

namespace {

using vykrtc::testing::AccessUnit;

constexpr int kThreads = 2;  // what the decoder uses on a machine with two or more cores

const std::vector<AccessUnit>& Clip() {
  static const std::vector<AccessUnit> clip = [] {
    const auto folder = std::filesystem::temp_directory_path() / ("vykrtc_bench_" + std::to_string(::getpid()));
    auto units = vykrtc::testing::MakeClip(folder, {720, 1280, 60, 30});
    std::filesystem::remove_all(folder);
    return units;
  }();
  return clip;
}

void FfmpegAlone(benchmark::State& state) {
  const auto& clip = Clip();
  if (clip.empty()) {
    state.SkipWithError("clip encoding failed");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder_by_name("hevc");
  int64_t frames = 0;
  for (auto _ : state) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = kThreads;
    context->thread_type = FF_THREAD_FRAME;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> input;
    for (const AccessUnit& unit : clip) {
      input.assign(unit.begin(), unit.end());
      input.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      packet->data = input.data();
      packet->size = static_cast<int>(unit.size());
      avcodec_send_packet(context, packet);
      while (avcodec_receive_frame(context, frame) == 0) {
        benchmark::DoNotOptimize(frame->data[0]);
        av_frame_unref(frame);
        ++frames;
      }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(frames);
}
BENCHMARK(FfmpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// What the session's frame sink does with each frame: take the decoder's
// record out of the buffer and hand a copy of it to the application's sink.
class SinkPath : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::VideoFrame& frame) override {
    auto* buffer = static_cast<vykrtc::internal::DecodedPictureBuffer*>(frame.video_frame_buffer().get());
    vykrtc::DecodedVideoFrame record = buffer->frame();
    record.timestamp_us = frame.timestamp_us();
    record.rtp_timestamp = frame.timestamp();
    benchmark::DoNotOptimize(record.picture.get());
    ++frames;
    return 0;
  }
  int64_t frames = 0;
};

void OurDecoderAndSink(benchmark::State& state) {
  const auto& clip = Clip();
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
  SinkPath sink;
  const uint64_t copied_before = vykrtc::internal::BytesCopiedToI420();
  for (auto _ : state) {
    auto decoder = vykrtc::internal::CreateSystemH265Decoder(vykrtc::internal::PlatformH265BackendKind::kFfmpegSoftware,
                                                             nullptr, nullptr);
    webrtc::VideoDecoder::Settings settings;
    settings.set_number_of_cores(kThreads);
    decoder->Configure(settings);
    decoder->RegisterDecodeCompleteCallback(&sink);
    for (const auto& image : images) decoder->Decode(image, false, 0);
  }
  const double frames = static_cast<double>(sink.frames);
  state.counters["ns_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_copied_per_frame"] =
      frames > 0 ? static_cast<double>(vykrtc::internal::BytesCopiedToI420() - copied_before) / frames : 0;
  state.SetItemsProcessed(sink.frames);
}
BENCHMARK(OurDecoderAndSink)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
