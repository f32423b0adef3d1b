#pragma once
// One RTP payload of the H.265 payload format (RFC 7798) taken apart without
// copying: single NAL unit packets, aggregation packets, fragmentation units
// and PACI packets, each optionally with the decoding-order fields (DONL,
// DOND) that a sender announcing sprop-max-don-diff > 0 puts in. Every length
// is checked against the payload: a packet that does not add up is refused
// whole, never read past its end. Plain C++, so it can be fuzzed alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vykrtc::internal {

inline constexpr uint8_t kH265AggregationPacketType = 48;
inline constexpr uint8_t kH265FragmentationUnitType = 49;
inline constexpr uint8_t kH265PaciType = 50;

// Why a payload was refused.
enum class H265PayloadError {
  kNone,
  kTooShort,         // shorter than its own headers
  kForbiddenBit,     // F bit set in a payload or NAL unit header
  kUnsupportedType,  // types 51..63, or a PACI inside a PACI
  kBadAggregation,   // a unit length running past the end, a unit under two bytes, no unit at all
  kBadFragment,      // start and end bit together, an empty fragment, a packet type carried in a fragment
  kBadPaci,          // the extension running past the end, or nothing after it
};

// A NAL unit (or the part of one a fragment carries): its two header bytes,
// held by value because fragments and PACI packets rebuild them, and a view
// of the bytes after the header inside the payload.
struct H265NalView {
  std::array<uint8_t, 2> header{};
  const uint8_t* body = nullptr;
  size_t body_size = 0;

  uint8_t Type() const { return (header[0] >> 1) & 0x3F; }
};

struct H265RtpPayload {
  enum class Kind { kUnits, kFragment };
  Kind kind = Kind::kUnits;
  // kUnits: the unit of a single NAL unit packet, or every unit of an
  // aggregation packet in order. Reused between calls to keep its capacity.
  std::vector<H265NalView> units;
  // kFragment: the rebuilt header of the fragmented unit and this fragment's bytes.
  H265NalView fragment;
  bool fragment_start = false;
  bool fragment_end = false;
};

// Takes `data` apart into `out`; `out` points into `data` afterwards. With
// `donl`, the decoding-order fields are expected and skipped.
H265PayloadError ParseH265RtpPayload(const uint8_t* data, size_t size, bool donl, H265RtpPayload* out);

// A short stable name for logs and counters.
const char* H265PayloadErrorName(H265PayloadError error);

}  // namespace vykrtc::internal
