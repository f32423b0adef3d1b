#include "vykrtc/h265/decoded_picture_buffer.h"

#include <api/video/i420_buffer.h>

#include <mutex>
#include <unordered_set>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace vykrtc::internal {
namespace {
std::atomic<uint64_t> g_bytes_copied{0};

// The buffers alive in this process; a handful at a time.
struct LiveBuffers {
  std::mutex mutex;
  std::unordered_set<const webrtc::VideoFrameBuffer*> buffers;  // guarded by mutex
};

LiveBuffers& Live() {
  static LiveBuffers* live = new LiveBuffers;  // never destroyed: buffers may outlive static teardown
  return *live;
}
}  // namespace

DecodedPictureBuffer::DecodedPictureBuffer(DecodedVideoFrame frame) : frame_(std::move(frame)) {
  LiveBuffers& live = Live();
  std::lock_guard lock(live.mutex);
  live.buffers.insert(this);
}

DecodedPictureBuffer::~DecodedPictureBuffer() {
  LiveBuffers& live = Live();
  std::lock_guard lock(live.mutex);
  live.buffers.erase(this);
}

const DecodedPictureBuffer* DecodedPictureBuffer::From(const webrtc::VideoFrameBuffer* buffer) {
  if (buffer == nullptr || buffer->type() != Type::kNative) return nullptr;
  LiveBuffers& live = Live();
  std::lock_guard lock(live.mutex);
  if (live.buffers.count(buffer) == 0) return nullptr;
  return static_cast<const DecodedPictureBuffer*>(buffer);
}

uint64_t BytesCopiedToI420() { return g_bytes_copied.load(std::memory_order_relaxed); }

rtc::scoped_refptr<webrtc::I420BufferInterface> DecodedPictureBuffer::ToI420() {
  const AVFrame* picture = frame_.picture.get();
  if (picture == nullptr || picture->width <= 0 || picture->height <= 0) return nullptr;
  rtc::scoped_refptr<webrtc::I420Buffer> out = webrtc::I420Buffer::Create(picture->width, picture->height);
  if (picture->format == AV_PIX_FMT_YUV420P || picture->format == AV_PIX_FMT_YUVJ420P) {
    out = webrtc::I420Buffer::Copy(picture->width, picture->height, picture->data[0], picture->linesize[0],
                                   picture->data[1], picture->linesize[1], picture->data[2],
                                   picture->linesize[2]);
  } else {
    SwsContext* scaler = sws_getContext(picture->width, picture->height,
                                        static_cast<AVPixelFormat>(picture->format), picture->width,
                                        picture->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr);
    if (scaler == nullptr) return nullptr;
    uint8_t* planes[4] = {out->MutableDataY(), out->MutableDataU(), out->MutableDataV(), nullptr};
    int strides[4] = {out->StrideY(), out->StrideU(), out->StrideV(), 0};
    sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, strides);
    sws_freeContext(scaler);
  }
  g_bytes_copied.fetch_add(static_cast<uint64_t>(picture->width) * picture->height * 3 / 2,
                           std::memory_order_relaxed);
  return out;
}

}  // namespace vykrtc::internal
