#pragma once
// The WebRTC frame buffer that carries a decoded picture from the decoder to
// the session's frame sink without copying it: it holds the decoder's record
// with its shared holder of the FFmpeg frame.

#include <api/video/video_frame_buffer.h>

#include <atomic>
#include <cstdint>

#include "vykrtc/decoded_video_frame.h"

namespace vykrtc::internal {

class DecodedPictureBuffer : public webrtc::VideoFrameBuffer {
 public:
  explicit DecodedPictureBuffer(DecodedVideoFrame frame);
  ~DecodedPictureBuffer() override;

  // `buffer` as one of ours, else null. WebRTC is built without run-time
  // type information, so a native buffer is recognised among the buffers
  // this library made and has not freed yet.
  static const DecodedPictureBuffer* From(const webrtc::VideoFrameBuffer* buffer);

  const DecodedVideoFrame& frame() const { return frame_; }

  Type type() const override { return Type::kNative; }
  int width() const override { return frame_.width; }
  int height() const override { return frame_.height; }
  // Only for WebRTC internals that insist on pixels; the session's sink never
  // calls it. Each call copies the picture (counted in BytesCopiedToI420).
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override;

 private:
  DecodedVideoFrame frame_;
};

// Bytes copied by ToI420 in this process, for the copy benchmark.
uint64_t BytesCopiedToI420();

}  // namespace vykrtc::internal
