#pragma once
// Turns one H.265 RTP payload into the form the WebRTC library's receive path
// expects of an H.265 depacketizer: the bytes of the packet's NAL units joined
// by Annex B start codes (the library's parameter-set tracker adds the one in
// front of the first unit), a list of the units with their parameter-set ids
// (which that tracker and the frame assembler read), and whether the packet
// begins a NAL unit. An aggregation packet is handed on as one packet holding
// all its units, so that the VPS, SPS and PPS it carries count for the key
// frame they travel with.
//
// A key frame whose first slice arrives without SPS and PPS in band since the
// previous picture gets the VPS, SPS and PPS it refers to put in front of it,
// from the latest ones seen in band or else those given out of band: the
// library counts a frame as a key frame only when they travel with it.
//
// Fragments are handed on one by one, as they come: the library's frame
// assembler puts a frame together only once every packet of it is there, so
// a unit with a lost fragment never reaches the decoder. Plain C++ (no
// WebRTC), so it can be fuzzed and measured alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vykrtc/h265_parameter_sets.h"
#include "vykrtc/h265_rtp_payload.h"

namespace vykrtc::internal {

// The library's frame assembler gives up on a packet that names ten units or more.
inline constexpr size_t kMaxListedUnits = 9;

struct H265UnitInfo {
  uint8_t type = 0;
  int vps_id = -1;
  int sps_id = -1;
  int pps_id = -1;
};

struct H265DepacketizedPayload {
  // Bytes to join in order; a four-byte start code goes before each piece
  // that asks for one.
  struct Piece {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool start_code = false;
  };
  std::vector<Piece> pieces;
  size_t size = 0;  // the joined size, start codes included
  // The units the frame assembler is told of: every parameter set and key
  // frame slice first, others while there is room.
  std::vector<H265UnitInfo> units;
  bool fragment = false;      // part of a fragmented unit
  bool continuation = false;  // a fragment after the first: no start code, no units
  bool key = false;           // carries a parameter set or a key frame slice
  bool injected = false;      // parameter sets were put in front
  bool picture_start = false;  // holds the first slice segment of a picture
  bool irap_start = false;     // ... of a key (IRAP) picture
  uint8_t first_type = 0;
  uint16_t width = 0;  // from an SPS among the units, else 0
  uint16_t height = 0;
};

class H265DepacketizerCore {
 public:
  // Parameter sets to fall back on (those of the remote description); later
  // in-band ones with the same ids take their place.
  void Seed(const std::vector<H265ParameterSet>& sets);
  // Whether payloads carry decoding order numbers (sprop-max-don-diff > 0).
  void SetDonl(bool donl) { donl_ = donl; }

  // Fills `out`, which points into `data` and into this object until the
  // next call. On error the payload is refused and counted.
  H265PayloadError Depacketize(const uint8_t* data, size_t size, H265DepacketizedPayload* out);

  uint64_t Refused() const { return refused_; }
  uint64_t Injections() const { return injections_; }

 private:
  void AddUnit(const H265NalView& unit, H265DepacketizedPayload* out);
  void StartUnit(const std::array<uint8_t, 2>& header, const uint8_t* body, size_t body_size,
                 H265DepacketizedPayload* out);
  void InjectParameterSets(uint32_t pps_id, H265DepacketizedPayload* out);
  void AddPiece(const uint8_t* data, size_t size, bool start_code, H265DepacketizedPayload* out);
  void PruneUnits(H265DepacketizedPayload* out);

  H265ParameterSetCache cache_;
  bool donl_ = false;
  // SPS and PPS came in band since the last slice, in arrival order.
  bool sps_pending_ = false;
  bool pps_pending_ = false;
  H265RtpPayload parsed_;
  std::vector<H265UnitInfo> all_units_;
  std::vector<SharedParameterSet> held_sets_;
  uint64_t refused_ = 0;
  uint64_t injections_ = 0;
};

}  // namespace vykrtc::internal
