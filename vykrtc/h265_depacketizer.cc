#include "vykrtc/h265_depacketizer.h"

#include <cstring>

namespace vykrtc::internal {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// A single piece lying inside the payload is handed on as a view of it,
// without a copy.
bool IsViewOf(const H265DepacketizedPayload& out, const uint8_t* data, size_t size) {
  if (out.pieces.size() != 1 || out.pieces[0].start_code) return false;
  const uint8_t* begin = out.pieces[0].data;
  return begin >= data && begin + out.pieces[0].size <= data + size;
}

}  // namespace

H265Depacketizer::H265Depacketizer(std::shared_ptr<H265StreamFacts> facts) : facts_(std::move(facts)) {}

void H265Depacketizer::TakeFacts() {
  if (!facts_) return;
  H265OutOfBandParameters parameters;
  if (!facts_->TakeIfChanged(&facts_generation_, &parameters)) return;
  core_.SetDonl(parameters.HasDonl());
  core_.Seed(parameters.parameter_sets);
}

absl::optional<webrtc::VideoRtpDepacketizer::ParsedRtpPayload> H265Depacketizer::Parse(
    rtc::CopyOnWriteBuffer rtp_payload) {
  TakeFacts();
  const uint8_t* data = rtp_payload.cdata();
  const size_t size = rtp_payload.size();
  if (core_.Depacketize(data, size, &out_) != H265PayloadError::kNone) {
    if (facts_) facts_->CountRefused();
    return absl::nullopt;
  }
  if (out_.injected && facts_) facts_->CountInjection();
  if (facts_) facts_->lost_pictures().OnPacket(out_.picture_start, out_.irap_start);

  absl::optional<ParsedRtpPayload> parsed(absl::in_place);
  webrtc::RTPVideoHeader& header = parsed->video_header;
  header.codec = webrtc::kVideoCodecH265;
  header.is_first_packet_in_frame = !out_.continuation;
  header.frame_type = out_.key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
  header.width = out_.width;
  header.height = out_.height;
  auto& h265 = header.video_type_header.emplace<webrtc::RTPVideoHeaderH265>();
  h265.nalu_type = out_.first_type;
  // Aggregated units are handed on joined already, so the library's tracker
  // must not walk them as an aggregation packet again.
  h265.packetization_type = out_.fragment ? webrtc::kH265FU : webrtc::kH265SingleNalu;
  h265.packetization_mode = webrtc::H265PacketizationMode::NonInterleaved;
  h265.nalus_length = out_.units.size();
  for (size_t i = 0; i < out_.units.size(); ++i) {
    const H265UnitInfo& unit = out_.units[i];
    h265.nalus[i] = {unit.type, unit.vps_id, unit.sps_id, unit.pps_id};
  }

  if (IsViewOf(out_, data, size)) {
    parsed->video_payload = rtp_payload.Slice(static_cast<size_t>(out_.pieces[0].data - data), out_.pieces[0].size);
    return parsed;
  }
  rtc::CopyOnWriteBuffer joined(out_.size);
  uint8_t* cursor = joined.MutableData();
  for (const H265DepacketizedPayload::Piece& piece : out_.pieces) {
    if (piece.start_code) {
      std::memcpy(cursor, kStartCode, sizeof(kStartCode));
      cursor += sizeof(kStartCode);
    }
    std::memcpy(cursor, piece.data, piece.size);
    cursor += piece.size;
  }
  parsed->video_payload = std::move(joined);
  return parsed;
}

}  // namespace vykrtc::internal
