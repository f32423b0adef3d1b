#pragma once
// The parameter sets a receiver keeps so that it can put them in front of a
// key frame that arrives without them: the ones the remote description gave
// out of band (sprop-vps, sprop-sps, sprop-pps) and the latest ones seen in
// band. Each is checked with our own parsers before it is kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vykrtc::internal {

struct H265ParameterSet {
  uint8_t type = 0;        // 32 VPS, 33 SPS, 34 PPS
  uint32_t id = 0;         // its own id
  uint32_t parent_id = 0;  // the VPS of an SPS, the SPS of a PPS
  uint16_t width = 0;      // an SPS's picture size after cropping
  uint16_t height = 0;
  std::vector<uint8_t> nal;  // the whole NAL unit, header included

  bool operator==(const H265ParameterSet&) const = default;
};

// A NAL unit (its two header bytes and the payload after them) read as a
// VPS, SPS or PPS: its ids and, for an SPS, its picture size. Empty for any
// other unit, or one whose fields do not parse.
std::optional<H265ParameterSet> DescribeParameterSet(std::array<uint8_t, 2> header, const uint8_t* payload,
                                                     size_t payload_size);

// The slice segment's first_slice_segment_in_pic_flag and
// slice_pic_parameter_set_id, read from the first bytes of its payload (the
// bytes after the NAL unit header) only.
struct SliceStart {
  bool first_slice_segment_in_pic = false;
  uint32_t pps_id = 0;
};
std::optional<SliceStart> ReadSliceStart(const uint8_t* payload, size_t size, uint8_t nal_unit_type);

// Sets are shared, so that one handed out stays whole while a newer one of
// the same id takes its place.
using SharedParameterSet = std::shared_ptr<const H265ParameterSet>;

class H265ParameterSetCache {
 public:
  // Keeps `set`, replacing the one of the same type and id.
  void Store(SharedParameterSet set);
  // The VPS, SPS and PPS that a slice referring to `pps_id` needs, in that
  // order; empty when one of them is missing.
  std::optional<std::array<SharedParameterSet, 3>> ChainFor(uint32_t pps_id) const;
  void Clear();

 private:
  std::array<SharedParameterSet, 16> vps_;
  std::array<SharedParameterSet, 16> sps_;
  std::array<SharedParameterSet, 64> pps_;
};

// What a remote description says about an H.265 stream beyond the codec.
struct H265OutOfBandParameters {
  std::vector<H265ParameterSet> parameter_sets;  // checked, in VPS, SPS, PPS order
  uint32_t max_don_diff = 0;                     // > 0: packets carry decoding order numbers
  std::vector<std::string> rejected;             // why values were left out, for the log

  bool HasDonl() const { return max_don_diff > 0; }
  bool operator==(const H265OutOfBandParameters&) const = default;
};

// From the format parameters of the H.265 payload type in a remote
// description. A value that is not Base64, not the NAL unit its name says or
// whose fields do not parse is left out and named in `rejected`; a PPS is
// kept only when its SPS was given too.
H265OutOfBandParameters ParseH265OutOfBandParameters(const std::map<std::string, std::string>& fmtp);

// Standard Base64 (RFC 4648 alphabet, padding optional); empty on any other character.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace vykrtc::internal
