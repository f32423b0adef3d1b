#pragma once
// Owners of FFmpeg objects.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace vykrtc::internal {

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct BufferRefDeleter {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;

// Takes over the picture of `frame` (which is left empty) without copying.
inline std::shared_ptr<const AVFrame> ShareFrame(AVFrame* frame) {
  AVFrame* owned = av_frame_alloc();
  if (owned == nullptr) return nullptr;
  av_frame_move_ref(owned, frame);
  return std::shared_ptr<const AVFrame>(owned, [](const AVFrame* f) {
    AVFrame* mutable_frame = const_cast<AVFrame*>(f);
    av_frame_free(&mutable_frame);
  });
}

}  // namespace vykrtc::internal
