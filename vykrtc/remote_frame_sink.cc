#include "vykrtc/h265/decoded_picture_buffer.h"
#include "vykrtc/native_session.h"

namespace vykrtc::internal {

void RemoteVideoFrameSink::OnFrame(const webrtc::VideoFrame& frame) { session_->HandleFrame(frame); }

void NativeSession::HandleFrame(const webrtc::VideoFrame& frame) {
  const VideoFrameGeometry geometry{frame.width(), frame.height(), static_cast<int32_t>(frame.rotation())};
  VideoSink* sink = nullptr;
  bool changed = false;
  const rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  const DecodedPictureBuffer* picture = DecodedPictureBuffer::From(buffer.get());
  {
    std::lock_guard lock(mutex_);
    // Frames can arrive until the close work has closed the peer connection;
    // they must not fill the statistics that Close cleared.
    if (closed_) return;
    h265_facts_->lost_pictures().OnPictureDelivered(picture != nullptr && picture->frame().irap);
    stats_.frame_geometry = geometry;
    changed = !last_frame_geometry_ || !(*last_frame_geometry_ == geometry);
    last_frame_geometry_ = geometry;
    sink = video_sink_;
  }
  if (sink == nullptr || picture == nullptr) return;
  DecodedVideoFrame record = picture->frame();
  record.width = geometry.width;
  record.height = geometry.height;
  record.rotation = geometry.rotation;
  record.timestamp_us = frame.timestamp_us();
  // The record keeps its picture's own RTP timestamp: with reordered (B)
  // pictures the decoder hands a picture to WebRTC under the timestamp of
  // the access unit WebRTC waits for, which need not be this picture's.
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    // The sink may have been replaced meanwhile; use the current one and keep
    // SetVideoSink waiting until this delivery is over.
    sink = video_sink_;
    if (sink == nullptr || closed_) return;
    first = !stats_.first_frame_delivered;
    stats_.first_frame_delivered = true;
    ++sink_calls_in_flight_;
    sink_thread_ = std::this_thread::get_id();
  }
  if (first) sink->OnFirstFrame();
  if (changed) sink->OnFrameGeometryChanged(geometry);
  sink->OnDecodedFrame(record);
  {
    std::lock_guard lock(mutex_);
    if (--sink_calls_in_flight_ == 0) {
      sink_thread_ = std::thread::id();
      sink_idle_.notify_all();
    }
  }
}

void NativeSession::SetVideoSink(VideoSink* sink) {
  std::unique_lock lock(mutex_);
  video_sink_ = sink;
  // A sink that replaces itself from inside its own callback cannot wait for
  // that callback; every other caller waits for deliveries under way.
  if (sink_thread_ == std::this_thread::get_id()) return;
  sink_idle_.wait(lock, [this] { return sink_calls_in_flight_ == 0; });
}

void NativeSession::DetachVideoSink() {
  std::lock_guard lock(mutex_);
  video_sink_ = nullptr;
}

}  // namespace vykrtc::internal
