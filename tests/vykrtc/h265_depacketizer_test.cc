// Our H.265 depacketizer on hand-made packets: each packet form of the
// payload format, cut and hostile packets, the parameter sets it puts in
// front of key frames, and whole frames put together by the WebRTC library's
// own parameter-set tracker and frame assembler from what it hands on.
#include <gtest/gtest.h>

#include <modules/rtp_rtcp/source/create_video_rtp_depacketizer.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_av1.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_generic.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_h264.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_vp8.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_vp9.h>
#include <modules/video_coding/h265_vps_sps_pps_tracker.h>
#include <modules/video_coding/packet_buffer.h>

#include <optional>
#include <random>
#include <string>
#include <typeinfo>

#include "tests/vykrtc/h265_depacketizer_fuzz_body.h"
#include "tests/vykrtc/h265_rtp_packets.h"
#include "vykrtc/h265_depacketizer.h"

namespace vykrtc::testing {
namespace {

using internal::H265Depacketizer;
using internal::H265StreamFacts;

const Bytes kStartCode = {0, 0, 0, 1};

// What the library's tracker makes of a parsed packet: a start code in front
// when units are listed, then the payload.
Bytes AsTrackerSeesIt(const webrtc::VideoRtpDepacketizer::ParsedRtpPayload& parsed) {
  const auto& h265 = absl::get<webrtc::RTPVideoHeaderH265>(parsed.video_header.video_type_header);
  Bytes out = h265.nalus_length > 0 ? kStartCode : Bytes{};
  out.insert(out.end(), parsed.video_payload.cdata(), parsed.video_payload.cdata() + parsed.video_payload.size());
  return out;
}

std::vector<int> ListedTypes(const webrtc::VideoRtpDepacketizer::ParsedRtpPayload& parsed) {
  const auto& h265 = absl::get<webrtc::RTPVideoHeaderH265>(parsed.video_header.video_type_header);
  std::vector<int> types;
  for (size_t i = 0; i < h265.nalus_length; ++i) types.push_back(h265.nalus[i].type);
  return types;
}

absl::optional<webrtc::VideoRtpDepacketizer::ParsedRtpPayload> ParseWith(H265Depacketizer& depacketizer,
                                                                         const Bytes& payload) {
  return depacketizer.Parse(rtc::CopyOnWriteBuffer(payload.data(), payload.size()));
}

std::shared_ptr<H265StreamFacts> FactsWith(internal::H265OutOfBandParameters parameters) {
  auto facts = std::make_shared<H265StreamFacts>();
  facts->Set(std::move(parameters));
  return facts;
}

std::shared_ptr<H265StreamFacts> DonlFacts() {
  internal::H265OutOfBandParameters parameters;
  parameters.max_don_diff = 2;
  return FactsWith(parameters);
}

struct PacketCase {
  const char* name;
  Bytes payload;
  bool donl;
  Bytes annex_b;  // empty: refused
  std::vector<int> listed;
  bool first_packet;
};

const Bytes kSlice = Slice(1);
const Bytes kIdr = Slice(19, 300);
const std::vector<Bytes> kIdrFragments = Fragments(kIdr, 120);
const std::vector<Bytes> kIdrFragmentsDonl = Fragments(kIdr, 120, true);
const Bytes kPaciLongExtension = Paci(kSlice, 31);

std::vector<PacketCase> PacketCases() {
  const Bytes fragment_start = Cat({kStartCode, {kIdr[0], kIdr[1]}, Bytes(kIdr.begin() + 2, kIdr.begin() + 122)});
  return {
      {"single_unit", kSlice, false, AnnexB({kSlice}), {1}, true},
      {"single_unit_with_donl", Cat({{kSlice[0], kSlice[1], 0x00, 0x04}, Bytes(kSlice.begin() + 2, kSlice.end())}),
       true, AnnexB({kSlice}), {1}, true},
      {"aggregation_of_two", Aggregation({Sei(), kSlice}), false, AnnexB({Sei(), kSlice}), {39, 1}, true},
      {"aggregation_of_three_parameter_sets", Aggregation({Vps(), Sps(), Pps()}), false, AnnexB({Vps(), Sps(), Pps()}),
       {32, 33, 34}, true},
      {"aggregation_with_donl", Aggregation({Vps(), Sps(), Pps()}, true), true, AnnexB({Vps(), Sps(), Pps()}),
       {32, 33, 34}, true},
      {"fragment_start", kIdrFragments[0], false, fragment_start, {19}, true},
      {"fragment_middle", kIdrFragments[1], false, Bytes(kIdr.begin() + 122, kIdr.begin() + 242), {}, false},
      {"fragment_end", kIdrFragments[2], false, Bytes(kIdr.begin() + 242, kIdr.end()), {}, false},
      {"fragment_start_with_donl", kIdrFragmentsDonl[0], true, fragment_start, {19}, true},
      {"fragment_middle_with_donl", kIdrFragmentsDonl[1], true, Bytes(kIdr.begin() + 122, kIdr.begin() + 242), {},
       false},
      {"paci_around_a_unit", Paci(kSlice, 3), false, AnnexB({kSlice}), {1}, true},
      {"paci_around_an_aggregation", Paci(Aggregation({Sps(), Pps()}), 17), false, AnnexB({Sps(), Pps()}),
       {33, 34}, true},
      {"paci_around_a_fragment", Paci(kIdrFragments[0], 0), false, fragment_start, {19}, true},
      // Refused whole: nothing is read past the end, nothing half-made is handed on.
      {"empty", {}, false, {}, {}, false},
      {"header_only_half", {0x02}, false, {}, {}, false},
      {"forbidden_bit", Cat({{0x82, 0x01}, Bytes(kSlice.begin() + 2, kSlice.end())}), false, {}, {}, false},
      {"unsupported_type_51", {51 << 1, 1, 0xAA, 0xBB}, false, {}, {}, false},
      {"aggregation_unit_past_the_end", Cat({{0x60, 0x01}, Be16(200), kSlice}), false, {}, {}, false},
      {"aggregation_cut_inside_a_length", Cat({Aggregation({Sei(), kSlice}), {0x00}}), false, {}, {}, false},
      {"aggregation_unit_of_one_byte", Cat({{0x60, 0x01}, Be16(1), {0x02}}), false, {}, {}, false},
      {"aggregation_without_units", {0x60, 0x01}, false, {}, {}, false},
      {"aggregation_holding_a_fragment", Aggregation({kIdrFragments[1]}), false, {}, {}, false},
      {"aggregation_missing_its_donl", Aggregation({Sps(), Pps()}, false), true, {}, {}, false},
      {"fragment_header_only", {0x62, 0x01, 0x93}, false, {}, {}, false},
      {"fragment_start_and_end", {0x62, 0x01, 0xD3, 0xAA}, false, {}, {}, false},
      {"fragment_of_a_fragment", {0x62, 0x01, 0x80 | 49, 0xAA}, false, {}, {}, false},
      {"fragment_donl_cut", {0x62, 0x01, 0x93, 0x00}, true, {}, {}, false},
      {"paci_extension_past_the_end", Bytes(kPaciLongExtension.begin(), kPaciLongExtension.begin() + 20), false, {},
       {}, false},
      {"paci_in_paci", Paci(Paci(kSlice, 1), 1), false, {}, {}, false},
      {"paci_header_cut", {0x64, 0x01, 0x02}, false, {}, {}, false},
      {"single_unit_missing_its_donl", {0x02, 0x01, 0x00}, true, {}, {}, false},
  };
}

TEST(H265DepacketizerTest, PacketFormsAndCutPackets) {
  for (const PacketCase& c : PacketCases()) {
    SCOPED_TRACE(c.name);
    H265Depacketizer depacketizer(c.donl ? DonlFacts() : nullptr);
    const auto parsed = ParseWith(depacketizer, c.payload);
    if (c.annex_b.empty()) {
      EXPECT_FALSE(parsed.has_value());
      EXPECT_EQ(depacketizer.core().Refused(), 1u);
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->video_header.codec, webrtc::kVideoCodecH265);
    EXPECT_EQ(AsTrackerSeesIt(*parsed), c.annex_b);
    EXPECT_EQ(ListedTypes(*parsed), c.listed);
    EXPECT_EQ(parsed->video_header.is_first_packet_in_frame, c.first_packet);
  }
}

// The fuzz body over runs of every packet form, cut and damaged, so that
// every build (the sanitizer build above all) checks that nothing is read
// past a payload.
TEST(H265DepacketizerTest, CutAndDamagedPacketRunsAreNeverReadPastTheirEnd) {
  std::vector<Bytes> packets = {Aggregation({Vps(), Sps(), Pps(), Slice(19, 30)}), kSlice, Paci(kSlice, 5),
                                Aggregation({Sei(), kSlice}, true), Paci(Aggregation({Sps(), Pps()}), 2)};
  for (const auto& fragments : {kIdrFragments, kIdrFragmentsDonl}) {
    packets.insert(packets.end(), fragments.begin(), fragments.end());
  }
  const auto out_of_band = Described({Vps(), Sps(), Pps()});
  std::mt19937 random(77);
  for (int round = 0; round < 3000; ++round) {
    Bytes run = {static_cast<uint8_t>(random() % 4)};
    for (int i = 0; i < 6; ++i) {
      Bytes packet = packets[random() % packets.size()];
      packet.resize(packet.size() - random() % (packet.size() + 1));
      for (int flips = static_cast<int>(random() % 3); flips > 0 && !packet.empty(); --flips) {
        packet[random() % packet.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
      run.insert(run.end(), {static_cast<uint8_t>(packet.size() >> 8), static_cast<uint8_t>(packet.size())});
      run.insert(run.end(), packet.begin(), packet.end());
    }
    RunH265DepacketizerOnce(run.data(), run.size(), out_of_band);
  }
}

TEST(H265DepacketizerTest, UnitsAndContinuationsAreHandedOnWithoutACopy) {
  H265Depacketizer depacketizer(nullptr);
  for (const Bytes& payload : {kSlice, kIdrFragments[1], Aggregation({kSlice})}) {
    const rtc::CopyOnWriteBuffer buffer(payload.data(), payload.size());
    const auto parsed = depacketizer.Parse(buffer);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_GE(parsed->video_payload.cdata(), buffer.cdata());
    EXPECT_LE(parsed->video_payload.cdata() + parsed->video_payload.size(), buffer.cdata() + buffer.size());
  }
}

TEST(H265DepacketizerTest, ParameterSetIdsAndPictureSizeReachTheTracker) {
  H265Depacketizer depacketizer(nullptr);
  const auto parsed = ParseWith(depacketizer, Aggregation({Vps(3), Sps(320, 176), Pps(), kIdr}));
  ASSERT_TRUE(parsed.has_value());
  const auto& h265 = absl::get<webrtc::RTPVideoHeaderH265>(parsed->video_header.video_type_header);
  ASSERT_EQ(h265.nalus_length, 4u);
  EXPECT_EQ(h265.nalus[0].vps_id, 3);
  EXPECT_EQ(h265.nalus[1].sps_id, 0);
  EXPECT_EQ(h265.nalus[1].vps_id, 0);
  EXPECT_EQ(h265.nalus[2].pps_id, 0);
  EXPECT_EQ(h265.nalus[2].sps_id, 0);
  EXPECT_EQ(h265.nalus[3].pps_id, 0);
  EXPECT_EQ(parsed->video_header.width, 320);
  EXPECT_EQ(parsed->video_header.height, 176);
  EXPECT_EQ(parsed->video_header.frame_type, webrtc::VideoFrameType::kVideoFrameKey);
}

// The library's frame assembler gives up on a packet listing ten units or
// more; a large aggregation lists what makes a key frame first.
TEST(H265DepacketizerTest, LargeAggregationListsParameterSetsAndKeySlicesFirst) {
  H265Depacketizer depacketizer(nullptr);
  const auto parsed = ParseWith(depacketizer, Aggregation({Sei(), Sei(), Sei(), Sei(), Sei(), Sei(), Sei(), Vps(),
                                                           Sps(), Pps(), Sei(), kIdr, Slice(19, 10, false)}));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(ListedTypes(*parsed), (std::vector<int>{39, 39, 39, 39, 32, 33, 34, 19, 19}));
  EXPECT_EQ(AsTrackerSeesIt(*parsed), AnnexB({Sei(), Sei(), Sei(), Sei(), Sei(), Sei(), Sei(), Vps(), Sps(), Pps(),
                                              Sei(), kIdr, Slice(19, 10, false)}));
}

internal::H265OutOfBandParameters OutOfBand(const Bytes& sps) {
  internal::H265OutOfBandParameters parameters;
  parameters.parameter_sets = Described({Vps(), sps, Pps()});
  return parameters;
}

TEST(H265DepacketizerTest, KeyFrameWithoutParameterSetsGetsTheLatestOnesInFront) {
  H265Depacketizer depacketizer(FactsWith(OutOfBand(Sps(64, 64))));
  // Given only out of band: they go in front of the key frame's first slice.
  auto parsed = ParseWith(depacketizer, kIdr);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(AsTrackerSeesIt(*parsed), AnnexB({Vps(), Sps(64, 64), Pps(), kIdr}));
  EXPECT_EQ(ListedTypes(*parsed), (std::vector<int>{32, 33, 34, 19}));
  EXPECT_EQ(parsed->video_header.width, 64);
  // Also before a fragmented one, on its first fragment only.
  parsed = ParseWith(depacketizer, kIdrFragments[0]);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(ListedTypes(*parsed), (std::vector<int>{32, 33, 34, 19}));
  EXPECT_EQ(ListedTypes(*ParseWith(depacketizer, kIdrFragments[1])), std::vector<int>{});
  // Not before a later slice of the same picture, nor before other pictures.
  EXPECT_EQ(ListedTypes(*ParseWith(depacketizer, Slice(19, 40, false))), std::vector<int>{19});
  EXPECT_EQ(ListedTypes(*ParseWith(depacketizer, kSlice)), std::vector<int>{1});
  // In band before the key frame, in the same packet or earlier ones: nothing
  // is added, and the in-band ones are what later key frames get.
  EXPECT_EQ(AsTrackerSeesIt(*ParseWith(depacketizer, Aggregation({Vps(), Sps(128, 64), Pps(), kIdr}))),
            AnnexB({Vps(), Sps(128, 64), Pps(), kIdr}));
  ParseWith(depacketizer, Sps(128, 64));
  ParseWith(depacketizer, Pps());
  EXPECT_EQ(AsTrackerSeesIt(*ParseWith(depacketizer, kIdr)), AnnexB({kIdr}));
  EXPECT_EQ(AsTrackerSeesIt(*ParseWith(depacketizer, kIdr)), AnnexB({Vps(), Sps(128, 64), Pps(), kIdr}));
  EXPECT_EQ(depacketizer.core().Injections(), 3u);
}

TEST(H265DepacketizerTest, NothingToPutInFrontWithoutAWholeChain) {
  internal::H265OutOfBandParameters parameters = OutOfBand(Sps());
  parameters.parameter_sets.erase(parameters.parameter_sets.begin());  // no VPS
  H265Depacketizer depacketizer(FactsWith(parameters));
  EXPECT_EQ(AsTrackerSeesIt(*ParseWith(depacketizer, kIdr)), AnnexB({kIdr}));
  H265Depacketizer without_facts(nullptr);
  EXPECT_EQ(AsTrackerSeesIt(*ParseWith(without_facts, kIdr)), AnnexB({kIdr}));
}

TEST(H265DepacketizerTest, LinkSeamGivesOursForH265AndTheLibrarysForTheRest) {
  EXPECT_NE(dynamic_cast<H265Depacketizer*>(webrtc::CreateVideoRtpDepacketizer(webrtc::kVideoCodecH265).get()),
            nullptr);
  const auto type_of = [](webrtc::VideoCodecType codec) -> const std::type_info& {
    const auto depacketizer = webrtc::CreateVideoRtpDepacketizer(codec);
    return typeid(*depacketizer);
  };
  EXPECT_EQ(type_of(webrtc::kVideoCodecH264), typeid(webrtc::VideoRtpDepacketizerH264));
  EXPECT_EQ(type_of(webrtc::kVideoCodecVP8), typeid(webrtc::VideoRtpDepacketizerVp8));
  EXPECT_EQ(type_of(webrtc::kVideoCodecVP9), typeid(webrtc::VideoRtpDepacketizerVp9));
  EXPECT_EQ(type_of(webrtc::kVideoCodecAV1), typeid(webrtc::VideoRtpDepacketizerAv1));
  EXPECT_EQ(type_of(webrtc::kVideoCodecGeneric), typeid(webrtc::VideoRtpDepacketizerGeneric));
  EXPECT_EQ(type_of(webrtc::kVideoCodecMultiplex), typeid(webrtc::VideoRtpDepacketizerGeneric));
}

// The library's receive path after the depacketizer: its parameter-set
// tracker, then its frame assembler, as its RTP receiver drives them.
class LibraryReceivePath {
 public:
  struct Frame {
    Bytes bitstream;
    bool key = false;
  };

  explicit LibraryReceivePath(std::shared_ptr<H265StreamFacts> facts = nullptr) : depacketizer_(std::move(facts)) {}

  void Receive(const Bytes& payload, uint16_t seq, uint32_t timestamp, bool marker) {
    auto parsed = ParseWith(depacketizer_, payload);
    if (!parsed) return;
    auto packet = std::make_unique<webrtc::video_coding::PacketBuffer::Packet>();
    packet->seq_num = seq;
    packet->timestamp = timestamp;
    packet->marker_bit = marker;
    packet->payload_type = 96;
    packet->video_header = parsed->video_header;
    packet->video_header.is_last_packet_in_frame |= marker;
    auto fixed = tracker_.CopyAndFixBitstream(
        rtc::MakeArrayView(parsed->video_payload.cdata(), parsed->video_payload.size()), &packet->video_header);
    if (fixed.action == webrtc::video_coding::H265VpsSpsPpsTracker::kRequestKeyframe) ++key_frame_requests;
    if (fixed.action != webrtc::video_coding::H265VpsSpsPpsTracker::kInsert) return;
    packet->video_payload = std::move(fixed.bitstream);
    for (auto& done : buffer_.InsertPacket(std::move(packet)).packets) {
      if (done->is_first_packet_in_frame()) frames.push_back({{}, done->video_header.frame_type ==
                                                                      webrtc::VideoFrameType::kVideoFrameKey});
      frames.back().bitstream.insert(frames.back().bitstream.end(), done->video_payload.cdata(),
                                     done->video_payload.cdata() + done->video_payload.size());
    }
  }

  std::vector<Frame> frames;
  int key_frame_requests = 0;

 private:
  H265Depacketizer depacketizer_;
  webrtc::video_coding::H265VpsSpsPpsTracker tracker_;
  webrtc::video_coding::PacketBuffer buffer_{512, 2048};
};

TEST(H265DepacketizerReceivePathTest, AggregatedParameterSetsMakeAKeyFrame) {
  LibraryReceivePath path;
  path.Receive(Aggregation({Vps(), Sps(), Pps()}), 100, 9000, false);
  path.Receive(kIdrFragments[0], 101, 9000, false);
  path.Receive(kIdrFragments[1], 102, 9000, false);
  path.Receive(kIdrFragments[2], 103, 9000, true);
  path.Receive(Aggregation({Sei(), kSlice}), 104, 12000, true);
  ASSERT_EQ(path.frames.size(), 2u);
  EXPECT_TRUE(path.frames[0].key);
  EXPECT_EQ(path.frames[0].bitstream, AnnexB({Vps(), Sps(), Pps(), kIdr}));
  EXPECT_FALSE(path.frames[1].key);
  EXPECT_EQ(path.frames[1].bitstream, AnnexB({Sei(), kSlice}));
  EXPECT_EQ(path.key_frame_requests, 0);
}

TEST(H265DepacketizerReceivePathTest, KeyFrameInOnePacketAsZeroLatencyAggregationSendsIt) {
  LibraryReceivePath path;
  const Bytes small_idr = Slice(19, 20);
  path.Receive(Aggregation({Vps(), Sps(), Pps(), small_idr}), 7, 3000, true);
  ASSERT_EQ(path.frames.size(), 1u);
  EXPECT_TRUE(path.frames[0].key);
  EXPECT_EQ(path.frames[0].bitstream, AnnexB({Vps(), Sps(), Pps(), small_idr}));
}

TEST(H265DepacketizerReceivePathTest, FragmentsOutOfOrderMakeTheWholeUnit) {
  LibraryReceivePath path;
  path.Receive(Aggregation({Vps(), Sps(), Pps()}), 100, 9000, false);
  path.Receive(kIdrFragments[0], 101, 9000, false);
  path.Receive(kIdrFragments[2], 103, 9000, true);
  EXPECT_TRUE(path.frames.empty());
  path.Receive(kIdrFragments[1], 102, 9000, false);  // a retransmission arriving late
  ASSERT_EQ(path.frames.size(), 1u);
  EXPECT_EQ(path.frames[0].bitstream, AnnexB({Vps(), Sps(), Pps(), kIdr}));
}

TEST(H265DepacketizerReceivePathTest, LostMiddleFragmentNeverHandsOnAHalfUnit) {
  LibraryReceivePath path;
  path.Receive(Aggregation({Vps(), Sps(), Pps()}), 100, 9000, false);
  path.Receive(kIdrFragments[0], 101, 9000, false);
  path.Receive(kIdrFragments[2], 103, 9000, true);
  const std::vector<Bytes> slice_fragments = Fragments(Slice(1, 300), 120);
  path.Receive(slice_fragments[0], 104, 12000, false);
  path.Receive(slice_fragments[1], 105, 12000, false);
  path.Receive(slice_fragments[2], 106, 12000, true);
  EXPECT_TRUE(path.frames.empty());
  // The next key frame is whole again.
  path.Receive(Aggregation({Vps(), Sps(), Pps(), Slice(19, 20)}), 107, 15000, true);
  ASSERT_EQ(path.frames.size(), 1u);
  EXPECT_TRUE(path.frames[0].key);
  EXPECT_EQ(path.frames[0].bitstream, AnnexB({Vps(), Sps(), Pps(), Slice(19, 20)}));
}

TEST(H265DepacketizerReceivePathTest, OutOfBandParameterSetsMakeEveryKeyFrameWhole) {
  LibraryReceivePath path(FactsWith(OutOfBand(Sps())));
  path.Receive(kIdrFragments[0], 1, 3000, false);
  path.Receive(kIdrFragments[1], 2, 3000, false);
  path.Receive(kIdrFragments[2], 3, 3000, true);
  path.Receive(kSlice, 4, 6000, true);
  path.Receive(kSlice, 6, 9000, true);  // after a loss: not handed on
  path.Receive(kIdr, 7, 12000, true);
  ASSERT_EQ(path.frames.size(), 3u);
  EXPECT_TRUE(path.frames[0].key);
  EXPECT_EQ(path.frames[0].bitstream, AnnexB({Vps(), Sps(), Pps(), kIdr}));
  EXPECT_FALSE(path.frames[1].key);
  EXPECT_TRUE(path.frames[2].key);
  EXPECT_EQ(path.frames[2].bitstream, AnnexB({Vps(), Sps(), Pps(), kIdr}));
  EXPECT_EQ(path.key_frame_requests, 0);
}

TEST(H265DepacketizerReceivePathTest, DecodingOrderNumbersAreSkippedWhenTheAnswerAnnouncesThem) {
  LibraryReceivePath path(DonlFacts());
  path.Receive(Aggregation({Vps(), Sps(), Pps()}, true), 10, 3000, false);
  for (size_t i = 0; i < kIdrFragmentsDonl.size(); ++i) {
    path.Receive(kIdrFragmentsDonl[i], static_cast<uint16_t>(11 + i), 3000, i + 1 == kIdrFragmentsDonl.size());
  }
  ASSERT_EQ(path.frames.size(), 1u);
  EXPECT_TRUE(path.frames[0].key);
  EXPECT_EQ(path.frames[0].bitstream, AnnexB({Vps(), Sps(), Pps(), kIdr}));
}

}  // namespace
}  // namespace vykrtc::testing
