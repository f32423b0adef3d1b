#include <api/video/encoded_image.h>
#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <api/video_codecs/video_decoder.h>
#include <gtest/gtest.h>
#include <modules/video_coding/include/video_error_codes.h>

#include <filesystem>
#include <map>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "tests/support/temp_folder.h"
#include "tests/vykrtc/h265_clips.h"
#include "vykrtc/h265/access_unit.h"
#include "vykrtc/h265/decoded_picture_buffer.h"
#include "vykrtc/h265/h265_decoder.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {
namespace {

class CollectingCallback : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::VideoFrame& frame) override {
    const DecodedPictureBuffer* buffer = DecodedPictureBuffer::From(frame.video_frame_buffer().get());
    EXPECT_NE(buffer, nullptr);
    if (buffer == nullptr) return -1;
    frames.push_back(buffer->frame());
    rtp.push_back(frame.timestamp());
    return 0;
  }
  std::vector<DecodedVideoFrame> frames;
  std::vector<uint32_t> rtp;
};

bool AccessUnitStartsWithNalType(const testing::AccessUnit& unit, uint8_t type) {
  for (const NaluIndex& nal : FindNaluIndices(unit.data(), unit.size())) {
    const uint8_t nal_type = ParseNaluType(unit[nal.payload_offset]);
    if (IsVclNalUnit(nal_type)) return nal_type == type;
  }
  return false;
}

// The VPS, SPS and PPS of an access unit, with their start codes.
testing::AccessUnit ParameterSetsOf(const testing::AccessUnit& unit) {
  testing::AccessUnit out;
  for (const NaluIndex& nal : FindNaluIndices(unit.data(), unit.size())) {
    const uint8_t type = ParseNaluType(unit[nal.payload_offset]);
    if (type != kNalVps && type != kNalSps && type != kNalPps) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(nal.payload_offset),
               unit.begin() + static_cast<std::ptrdiff_t>(nal.payload_offset + nal.size));
  }
  return out;
}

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
    decoder_ = CreateSystemH265Decoder(PlatformH265BackendKind::kFfmpegSoftware, "", debug_, nullptr);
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

TEST_F(H265DecoderTest, EachPictureLeavesInTheCallThatDecodesIt) {
  Configure(4);  // several cores: never frame threads
  const auto units = Clip({320, 240, 10, 5});
  ASSERT_FALSE(units.empty());
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(decoder_->Decode(Image(units[i], 100 + i), false, 0), WEBRTC_VIDEO_CODEC_OK);
    // A still screen sends one access unit and then nothing: its picture
    // must not wait for the next one.
    ASSERT_EQ(callback_.frames.size(), i + 1) << "picture " << i << " held back";
    EXPECT_EQ(callback_.frames[i].rtp_timestamp, 100 + i);
  }
}

// POC of every access unit, read the way a sender would know it (the clips
// are shorter than one POC LSB cycle).
std::vector<int32_t> PocsOf(const std::vector<testing::AccessUnit>& units) {
  std::vector<int32_t> pocs;
  ParameterSetCache cache;
  for (const auto& unit : units) {
    AccessUnitInfo record = ScanAccessUnit(unit.data(), unit.size());
    MergeParameterSets(record, cache);
    CompleteFirstSliceInfo(unit.data(), unit.size(), record);
    pocs.push_back(record.Idr() || !record.poc_lsb ? 0 : static_cast<int32_t>(*record.poc_lsb));
  }
  return pocs;
}

TEST_F(H265DecoderTest, OpenGopWithBFramesDeliversEveryPictureWithItsOwnFacts) {
  Configure(2);
  const auto units = Clip({320, 240, 40, 12, "open-gop=1:bframes=2:rc-lookahead=3"});
  ASSERT_FALSE(units.empty());
  const std::vector<int32_t> pocs = PocsOf(units);
  // RTP timestamps follow display order, as a sender stamps them.
  std::map<uint32_t, int32_t> poc_of_rtp;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t rtp = 3000 * static_cast<uint32_t>(pocs[i] + 1);
    poc_of_rtp[rtp] = pocs[i];
    EXPECT_EQ(decoder_->Decode(Image(units[i], rtp), false, 0), WEBRTC_VIDEO_CODEC_OK) << i;
  }
  EXPECT_EQ(debug_->ReferenceMisses(), 0) << "leading pictures of a CRA refer across it";
  // Reordering keeps at most a couple of pictures back until later input.
  ASSERT_GE(callback_.frames.size() + 3, units.size());
  bool saw_b = false;
  for (size_t i = 0; i < callback_.frames.size(); ++i) {
    const DecodedVideoFrame& frame = callback_.frames[i];
    SCOPED_TRACE(i);
    // Display order, none missing, each with its own record.
    EXPECT_EQ(frame.poc, static_cast<int32_t>(i));
    ASSERT_EQ(poc_of_rtp.count(frame.rtp_timestamp), 1u);
    EXPECT_EQ(poc_of_rtp[frame.rtp_timestamp], frame.poc);
    EXPECT_EQ(frame.timestamp_us, static_cast<int64_t>(frame.rtp_timestamp / 90) * 1000);
    EXPECT_EQ(frame.frame_id, i + 1);
    saw_b = saw_b || frame.slice_type == 0;
    if (!frame.irap) {
      EXPECT_GE(frame.requested_refs, 1u);
    }
    EXPECT_EQ(frame.refs, frame.requested_refs);
    // WebRTC matches pictures to the access units it handed in, oldest
    // first: the pictures reach it under those timestamps, in that order.
    EXPECT_EQ(callback_.rtp[i], 3000 * static_cast<uint32_t>(pocs[i] + 1));
  }
  EXPECT_TRUE(saw_b);
}

TEST_F(H265DecoderTest, DecodingThatStartsAtACraSkipsItsLeadingPictures) {
  Configure(1);
  const auto units = Clip({320, 240, 30, 12, "open-gop=1:bframes=2:rc-lookahead=3"});
  ASSERT_FALSE(units.empty());
  // The second key frame is a CRA; give it the parameter sets that the first
  // access unit carries, as the sender's packetizer does.
  size_t cra = 1;
  while (cra < units.size() && !AccessUnitStartsWithNalType(units[cra], kNalCra)) ++cra;
  ASSERT_LT(cra, units.size());
  testing::AccessUnit start = ParameterSetsOf(units[0]);
  start.insert(start.end(), units[cra].begin(), units[cra].end());
  EXPECT_EQ(decoder_->Decode(Image(start, 1), false, 0), WEBRTC_VIDEO_CODEC_OK);
  for (size_t i = cra + 1; i < units.size(); ++i) {
    EXPECT_EQ(decoder_->Decode(Image(units[i], static_cast<uint32_t>(i + 1)), false, 0), WEBRTC_VIDEO_CODEC_OK)
        << i;
  }
  EXPECT_EQ(debug_->ReferenceMisses(), 0);
  bool skipped = false;
  for (const auto& event : debug_->RecentEvents()) skipped = skipped || event.rfind("rasl_skipped:", 0) == 0;
  EXPECT_TRUE(skipped);
  ASSERT_FALSE(callback_.frames.empty());
  EXPECT_TRUE(callback_.frames.front().irap);
  EXPECT_FALSE(callback_.frames.front().idr);
  for (size_t i = 1; i < callback_.frames.size(); ++i) {
    EXPECT_EQ(callback_.frames[i].poc, callback_.frames[i - 1].poc + 1) << i;
  }
}

// WebRTC takes a CRA for a key frame and skips ahead to it when the pictures
// before it come late or not at all. Its leading pictures then lack their
// references: they are left out, and nothing after the CRA is lost to a
// key-frame request.
TEST_F(H265DecoderTest, LeadingPicturesOfACraSkippedAheadToAreLeftOutWithoutAKeyFrameRequest) {
  Configure(1);
  const auto units = Clip({320, 240, 40, 12, "open-gop=1:bframes=2:rc-lookahead=3"});
  ASSERT_FALSE(units.empty());
  const std::vector<int32_t> pocs = PocsOf(units);
  size_t cra = 1;
  while (cra < units.size() && !AccessUnitStartsWithNalType(units[cra], kNalCra)) ++cra;
  ASSERT_LT(cra, units.size());
  ASSERT_GT(cra, 3u);
  const size_t left_out = cra - 3;  // the last three access units before the CRA
  for (size_t i = 0; i < units.size(); ++i) {
    if (i >= left_out && i < cra) continue;
    const uint32_t rtp = 3000 * static_cast<uint32_t>(pocs[i] + 1);
    EXPECT_EQ(decoder_->Decode(Image(units[i], rtp), false, 0), WEBRTC_VIDEO_CODEC_OK) << i;
  }
  EXPECT_EQ(debug_->ReferenceMisses(), 0);
  bool skipped = false;
  for (const auto& event : debug_->RecentEvents()) {
    skipped = skipped || (event.rfind("rasl_skipped:", 0) == 0 && event.find(":missing=") != std::string::npos);
  }
  EXPECT_TRUE(skipped);

  const int32_t cra_poc = pocs[cra];
  size_t after_cra = 0;
  for (size_t i = cra; i < units.size(); ++i) after_cra += pocs[i] >= cra_poc ? 1 : 0;
  size_t shown_after_cra = 0;
  for (size_t i = 0; i < callback_.frames.size(); ++i) {
    const DecodedVideoFrame& frame = callback_.frames[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(frame.rtp_timestamp, 3000 * static_cast<uint32_t>(frame.poc + 1));
    EXPECT_EQ(frame.frame_id, i + 1);
    shown_after_cra += frame.poc >= cra_poc ? 1 : 0;
    if (i == 0) continue;
    // Display order; the pictures left out end at the CRA.
    const DecodedVideoFrame& previous = callback_.frames[i - 1];
    EXPECT_GT(frame.poc, previous.poc);
    if (frame.poc != previous.poc + 1) {
      EXPECT_EQ(frame.poc, cra_poc);
      EXPECT_TRUE(frame.irap);
    }
  }
  // Reordering keeps at most a couple of pictures back until later input.
  EXPECT_GE(shown_after_cra + 3, after_cra);
}

TEST_F(H265DecoderTest, VaapiThatDoesNotStartDecodesInSoftwareAndSaysSo) {
  auto decoder = CreateSystemH265Decoder(PlatformH265BackendKind::kVaapiVideo, (folder_ / "renderD128").string(),
                                         debug_, nullptr);
  webrtc::VideoDecoder::Settings settings;
  ASSERT_TRUE(decoder->Configure(settings));
  decoder->RegisterDecodeCompleteCallback(&callback_);
  EXPECT_TRUE(decoder->GetDecoderInfo().is_hardware_accelerated);  // nothing tried yet
  const auto units = Clip({320, 240, 3, 3});
  ASSERT_FALSE(units.empty());
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(decoder->Decode(Image(units[i], 10 + i), false, 0), WEBRTC_VIDEO_CODEC_OK);
  }
  ASSERT_EQ(callback_.frames.size(), units.size());
  EXPECT_EQ(callback_.frames[0].pixel_format, AV_PIX_FMT_YUV420P);
  // What it reports is what decoded.
  EXPECT_FALSE(decoder->GetDecoderInfo().is_hardware_accelerated);
  EXPECT_TRUE(debug_->SoftwareFallback());
  EXPECT_EQ(debug_->SoftwareFallbackReason().rfind("vaapi_device_failed:" + (folder_ / "renderD128").string(), 0),
            0u)
      << debug_->SoftwareFallbackReason();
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

// The set-up each decoder reported, in order ("threads=N:size=WxH").
std::vector<std::string> ReadyEvents(const PlatformH265DecoderDebugState& debug) {
  std::vector<std::string> ready;
  const std::string prefix = "ffmpeg_decoder_ready:";
  for (const auto& event : debug.RecentEvents()) {
    if (event.rfind(prefix, 0) == 0) ready.push_back(event.substr(prefix.size()));
  }
  return ready;
}

// One thread whatever the stream offers to share and the cores, also when
// the decoder is set up again for a new stream.
TEST_F(H265DecoderTest, EveryStreamDecodesOnOneThread) {
  Configure(8);
  const auto rows = Clip({320, 240, 3, 3, "open-gop=0:no-wpp"});
  const auto wavefront = Clip({240, 320, 3, 3, "open-gop=0:wpp:slices=2"});
  ASSERT_FALSE(rows.empty());
  ASSERT_FALSE(wavefront.empty());
  uint32_t rtp = 1;
  for (const auto& unit : rows) decoder_->Decode(Image(unit, rtp++), false, 0);
  for (const auto& unit : wavefront) decoder_->Decode(Image(unit, rtp++), false, 0);
  EXPECT_EQ(callback_.frames.size(), 6u);
  EXPECT_EQ(ReadyEvents(*debug_),
            (std::vector<std::string>{"threads=1:size=320x240", "threads=1:size=240x320"}));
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

  auto none = CreateSystemH265Decoder(PlatformH265BackendKind::kNone, "", debug_, nullptr);
  none->Configure(settings);
  none->RegisterDecodeCompleteCallback(&callback_);
  EXPECT_EQ(none->Decode(Image(units[0], 1), false, 0), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  EXPECT_EQ(debug_->LastEvent(), "backend_unavailable");
}

// A native buffer that is not ours, as another part of WebRTC could make.
class ForeignNativeBuffer : public webrtc::VideoFrameBuffer {
 public:
  Type type() const override { return Type::kNative; }
  int width() const override { return 2; }
  int height() const override { return 2; }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override { return nullptr; }
};

TEST(DecodedPictureBufferTest, OnlyOurOwnLiveBuffersAreRecognised) {
  const auto foreign = rtc::make_ref_counted<ForeignNativeBuffer>();
  EXPECT_EQ(DecodedPictureBuffer::From(foreign.get()), nullptr);
  EXPECT_EQ(DecodedPictureBuffer::From(webrtc::I420Buffer::Create(2, 2).get()), nullptr);
  EXPECT_EQ(DecodedPictureBuffer::From(nullptr), nullptr);
  DecodedVideoFrame record;
  record.width = 4;
  auto ours = rtc::make_ref_counted<DecodedPictureBuffer>(record);
  const DecodedPictureBuffer* found = DecodedPictureBuffer::From(ours.get());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->frame().width, 4);
}

}  // namespace
}  // namespace vykrtc::internal
