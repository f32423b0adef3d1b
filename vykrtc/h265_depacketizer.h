#pragma once
// Our H.265 RTP depacketizer in the WebRTC library's receive path (installed
// by the link seam in depacketizer_seam.cc). It hands every packet on in the
// form the library's parameter-set tracker and frame assembler expect of the
// library's own H.265 depacketizer, which loses aggregation packets.

#include <modules/rtp_rtcp/source/video_rtp_depacketizer.h>

#include <memory>

#include "vykrtc/h265_depacketizer_core.h"
#include "vykrtc/h265_stream_facts.h"

namespace vykrtc::internal {

class H265Depacketizer : public webrtc::VideoRtpDepacketizer {
 public:
  // `facts`: what the session's remote description says about the stream
  // (out-of-band parameter sets, decoding order numbers); null when the
  // stream belongs to no session we know of.
  explicit H265Depacketizer(std::shared_ptr<H265StreamFacts> facts);

  absl::optional<ParsedRtpPayload> Parse(rtc::CopyOnWriteBuffer rtp_payload) override;

  const H265DepacketizerCore& core() const { return core_; }

 private:
  void TakeFacts();

  const std::shared_ptr<H265StreamFacts> facts_;
  uint64_t facts_generation_ = 0;
  H265DepacketizerCore core_;
  H265DepacketizedPayload out_;
};

}  // namespace vykrtc::internal
