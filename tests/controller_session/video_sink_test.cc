#include "app/controller_session/video_sink_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::app {
namespace {

// Stands in for a decoded FFmpeg picture: only its lifetime matters here.
struct PictureOwner {
  int bytes[4] = {};
};

// The values are derived from the id so that each can be recognised later: id 1 gives timestamp
// 1000001, RTP time 3000 and poc 2.
vykrtc::DecodedVideoFrame Frame(uint64_t id, const std::shared_ptr<PictureOwner>& owner) {
  vykrtc::DecodedVideoFrame frame;
  frame.width = 720;
  frame.height = 1280;
  frame.rotation = 90;
  frame.pixel_format = 23;
  frame.timestamp_us = 1'000'000 + static_cast<int64_t>(id);
  frame.rtp_timestamp = static_cast<uint32_t>(3000 * id);
  frame.poc = static_cast<int32_t>(2 * id);
  frame.slice_type = 1;
  frame.requested_poc = 4;
  frame.irap = id == 1;
  frame.idr = id == 1;
  frame.picture = std::shared_ptr<const AVFrame>(owner, reinterpret_cast<const AVFrame*>(owner->bytes));
  frame.frame_id = id;
  return frame;
}

TEST(VideoSinkTest, FramesReachTheHostWithTheirPicture) {
  std::vector<ControllerPresentedFrame> presented;
  VideoSinkImpl sink([&presented](ControllerPresentedFrame frame) { presented.push_back(std::move(frame)); });
  auto owner = std::make_shared<PictureOwner>();
  std::weak_ptr<PictureOwner> alive = owner;
  sink.OnFirstFrame();
  sink.OnFrameGeometryChanged(vykrtc::VideoFrameGeometry{720, 1280, 90});
  {
    const vykrtc::DecodedVideoFrame frame = Frame(1, owner);
    sink.OnDecodedFrame(frame);
  }
  owner.reset();  // the decoder drops its own reference
  ASSERT_EQ(presented.size(), 1u);
  const ControllerPresentedFrame& first = presented[0];
  EXPECT_EQ(first.kind, 0);
  EXPECT_EQ(first.width, 720);
  EXPECT_EQ(first.height, 1280);
  EXPECT_EQ(first.rotation, 90);
  EXPECT_EQ(first.pixel_format, 23);
  EXPECT_EQ(first.array_slice, 0);
  EXPECT_EQ(first.timestamp_us, 1'000'001);
  EXPECT_EQ(first.rtp_ts, 3000u);
  EXPECT_EQ(first.poc, 2);
  EXPECT_EQ(first.req_poc, 4);
  EXPECT_FALSE(first.resolved_poc.has_value());
  EXPECT_TRUE(first.irap);
  EXPECT_EQ(first.frame_id, 1u);
  EXPECT_FALSE(alive.expired());  // the host's copy keeps the picture
  presented.clear();
  // The host's frame held the last reference, so the sink must not have kept one of its own.
  EXPECT_TRUE(alive.expired());

  const VideoSinkSnapshot snapshot = sink.TakeSnapshot();
  EXPECT_TRUE(snapshot.first_frame);
  EXPECT_EQ(snapshot.width, 720);
  EXPECT_EQ(snapshot.height, 1280);
  EXPECT_EQ(snapshot.rotation, 90);
  EXPECT_EQ(snapshot.d3d12_frames, 1);
}

// Ids 1 and 4 make one gap with two frames lost, 2 and 3. The RTP times 3000 and 12000 differ by
// 9000.
TEST(VideoSinkTest, FramesWithoutCallbackAreStillCounted) {
  VideoSinkImpl sink({});
  auto owner = std::make_shared<PictureOwner>();
  std::weak_ptr<PictureOwner> alive = owner;
  sink.OnDecodedFrame(Frame(1, owner));
  sink.OnDecodedFrame(Frame(4, owner));
  owner.reset();
  EXPECT_TRUE(alive.expired());
  const VideoSinkSnapshot snapshot = sink.TakeSnapshot();
  EXPECT_EQ(snapshot.d3d12_frames, 2);
  EXPECT_EQ(snapshot.frame_id_gap_events, 1);
  EXPECT_EQ(snapshot.frame_id_dropped, 2u);
  EXPECT_EQ(snapshot.last_d3d12_rtp_delta, 9000u);
  // Decoded frames alone do not set this flag; the other test reports OnFirstFrame for it.
  EXPECT_FALSE(snapshot.first_frame);
}

}  // namespace
}  // namespace velmora::app
