#include <api/video/encoded_image.h>
#include <api/video/video_frame.h>
#include <api/video_codecs/video_decoder.h>
#include <gtest/gtest.h>
#include <modules/video_coding/include/video_error_codes.h>

#include <filesystem>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "tests/support/temp_folder.h"
#include "tests/vykrtc/h265_clips.h"
#include "vykrtc/h265/decoded_picture_buffer.h"
#include "vykrtc/h265/h265_decoder.h"

namespace vykrtc::internal {
namespace {

class CollectingCallback : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::VideoFrame& frame) override {
    auto* buffer = static_cast<DecodedPictureBuffer*>(frame.video_frame_buffer().get());
    frames.push_back(buffer->frame());
    rtp.push_back(frame.timestamp());
    return 0;
  }
  std::vector<DecodedVideoFrame> frames;
  std::vector<uint32_t> rtp;
};

webrtc::EncodedImage Image(const std::vector<uint8_t>& unit, uint32_t rtp) {
  webrtc::EncodedImage image;
  image.SetEncodedData(webrtc::EncodedImageBuffer::Create(unit.data(), unit.size()));
  image.SetTimestamp(rtp);
  image.capture_time_ms_ = rtp / 90;
  image._frameType = testing::ContainsIdr(unit) ? webrtc::VideoFrameType::kVideoFrameKey
                                                : webrtc::VideoFrameType::kVideoFrameDelta;
  return image;
}

class H265DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    debug_ = std::make_shared<PlatformH265DecoderDebugState>();
    decoder_ = CreateSystemH265Decoder(PlatformH265BackendKind::kFfmpegSoftware, debug_, nullptr);
  }
  void TearDown() override {
    decoder_.reset();
  }
  void Configure(int cores) {
    webrtc::VideoDecoder::Settings settings;
    settings.set_number_of_cores(cores);
    ASSERT_TRUE(decoder_->Configure(settings));
    decoder_->RegisterDecodeCompleteCallback(&callback_);
  }
  std::vector<testing::AccessUnit> Clip(const testing::ClipSpec& spec) {
    auto units = testing::MakeClip(folder_, spec);
    EXPECT_EQ(static_cast<int>(units.size()), spec.frames) << "clip encoding failed";
    return units;
  }

  velmora::testing::TempFolder temp_;
  std::filesystem::path folder_;
  std::shared_ptr<PlatformH265DecoderDebugState> debug_;
  std::unique_ptr<webrtc::VideoDecoder> decoder_;
  CollectingCallback callback_;
};

TEST_F(H265DecoderTest, DecodesKeyAndDeltaFramesIntoTheirOwnPictures) {
  Configure(1);
  const auto units = Clip({720, 1280, 8, 4});
  ASSERT_FALSE(units.empty());
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(decoder_->Decode(Image(units[i], 3000 * (i + 1)), false, 0), WEBRTC_VIDEO_CODEC_OK) << i;
  }
  ASSERT_EQ(callback_.frames.size(), units.size());
  for (size_t i = 0; i < callback_.frames.size(); ++i) {
    const DecodedVideoFrame& frame = callback_.frames[i];
    EXPECT_EQ(frame.width, 720);
    EXPECT_EQ(frame.height, 1280);
    EXPECT_EQ(frame.rtp_timestamp, 3000 * (i + 1));
    EXPECT_EQ(callback_.rtp[i], frame.rtp_timestamp);
    EXPECT_EQ(frame.frame_id, i + 1);
    EXPECT_EQ(frame.pixel_format, AV_PIX_FMT_YUV420P);
    ASSERT_NE(frame.picture, nullptr);
    EXPECT_EQ(frame.picture->width, 720);
    EXPECT_NE(frame.picture->buf[0], nullptr) << "picture is a reference to FFmpeg's own buffer";
    EXPECT_EQ(frame.idr, i % 4 == 0);
    EXPECT_EQ(frame.poc, static_cast<int32_t>(i % 4));
    if (i % 4 != 0) {
      EXPECT_GE(frame.requested_refs, 1u);
      EXPECT_EQ(frame.refs, frame.requested_refs);
      EXPECT_EQ(frame.slice_type, 1);
    }
  }
  // Records given away keep their pictures after the decoder is gone.
  const auto kept = callback_.frames.front().picture;
  decoder_.reset();
  EXPECT_EQ(kept->height, 1280);
  EXPECT_NE(kept->data[0], nullptr);
  EXPECT_EQ(BytesCopiedToI420(), 0u);
  EXPECT_EQ(debug_->KeyFrames(), 2);
  EXPECT_EQ(debug_->DeltaFrames(), 6);
  EXPECT_EQ(debug_->ReferenceMisses(), 0);
}

TEST_F(H265DecoderTest, FrameThreadsDeliverEveryPictureInOrder) {
  Configure(4);
  const auto units = Clip({320, 240, 10, 5});
  ASSERT_FALSE(units.empty());
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(decoder_->Decode(Image(units[i], 100 + i), false, 0), WEBRTC_VIDEO_CODEC_OK);
  }
  // One frame stays inside the second thread until more input comes.
  ASSERT_GE(callback_.frames.size(), units.size() - 1);
  for (size_t i = 0; i < callback_.frames.size(); ++i) EXPECT_EQ(callback_.frames[i].rtp_timestamp, 100 + i);
}

TEST_F(H265DecoderTest, ResolutionChangeRebuildsTheDecoder) {
  Configure(2);
  const auto first = Clip({320, 240, 3, 3});
  const auto second = Clip({240, 320, 3, 3});
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  uint32_t rtp = 1;
  for (const auto& unit : first) decoder_->Decode(Image(unit, rtp++), false, 0);
  for (const auto& unit : second) decoder_->Decode(Image(unit, rtp++), false, 0);
  // The old stream's pictures are drained before the rebuild.
  ASSERT_GE(callback_.frames.size(), 5u);
  EXPECT_EQ(callback_.frames[2].width, 320);
  EXPECT_EQ(callback_.frames[2].rtp_timestamp, 3u);
  EXPECT_EQ(callback_.frames[3].width, 240);
  EXPECT_EQ(callback_.frames[3].height, 320);
  bool noted = false;
  for (const auto& event : debug_->RecentEvents()) {
    noted = noted || event == "ffmpeg_stream_reconfigure:old=320x240:main10=0:new=240x320:main10=0";
  }
  EXPECT_TRUE(noted);
}

TEST_F(H265DecoderTest, LostReferenceAsksForAKeyFrameAndRecovers) {
  Configure(1);
  const auto units = Clip({320, 240, 9, 6});
  ASSERT_FALSE(units.empty());
  std::vector<int32_t> results;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i == 2) continue;  // the packet of picture 2 never arrives
    results.push_back(decoder_->Decode(Image(units[i], 10 * (i + 1)), false, 0));
  }
  EXPECT_EQ(results[0], WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(results[1], WEBRTC_VIDEO_CODEC_OK);
  // Pictures built on the lost one are refused with an error, which makes
  // WebRTC request a key frame, instead of showing a broken picture.
  EXPECT_EQ(results[2], WEBRTC_VIDEO_CODEC_ERROR);
  EXPECT_EQ(results[5], WEBRTC_VIDEO_CODEC_OK);  // the next IDR
  EXPECT_EQ(results[6], WEBRTC_VIDEO_CODEC_OK);
  EXPECT_GE(debug_->ReferenceMisses(), 1);
  bool noted = false;
  for (const auto& event : debug_->RecentEvents()) {
    noted = noted || event.rfind("reference_miss_request_key_frame:poc=3:missing=2", 0) == 0;
  }
  EXPECT_TRUE(noted);
  ASSERT_FALSE(callback_.frames.empty());
  EXPECT_EQ(callback_.frames.back().rtp_timestamp, 90u);
}

TEST_F(H265DecoderTest, LifecycleCodes) {
  const auto units = Clip({320, 240, 2, 2});
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(decoder_->Decode(Image(units[0], 1), false, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_EQ(debug_->LastEvent(), "decode_before_configure");
  EXPECT_EQ(debug_->DecodeCalls(), 0);
  webrtc::VideoDecoder::Settings settings;
  decoder_->Configure(settings);
  EXPECT_EQ(decoder_->Decode(Image(units[0], 1), false, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_EQ(debug_->LastEvent(), "decode_without_callback");
  EXPECT_EQ(debug_->DecodeCalls(), 1);
  decoder_->RegisterDecodeCompleteCallback(&callback_);
  // A delta frame before any stream information cannot set the decoder up.
  EXPECT_EQ(decoder_->Decode(Image(units[1], 2), false, 0), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  EXPECT_EQ(debug_->LastEvent(), "ffmpeg_stream_info_unavailable");
  EXPECT_EQ(decoder_->Decode(Image(units[0], 3), false, 0), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(decoder_->Release(), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(debug_->LastEvent(), "released");
  EXPECT_STREQ(decoder_->ImplementationName(), kSystemH265DecoderName);
  EXPECT_FALSE(decoder_->GetDecoderInfo().is_hardware_accelerated);

  auto none = CreateSystemH265Decoder(PlatformH265BackendKind::kNone, debug_, nullptr);
  none->Configure(settings);
  none->RegisterDecodeCompleteCallback(&callback_);
  EXPECT_EQ(none->Decode(Image(units[0], 1), false, 0), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  EXPECT_EQ(debug_->LastEvent(), "backend_unavailable");
}

}  // namespace
}  // namespace vykrtc::internal
