#include "vykrtc/h265_rtp_payload.h"

namespace vykrtc::internal {
namespace {

constexpr uint8_t kForbiddenBit = 0x80;
constexpr size_t kDonlSize = 2;
constexpr size_t kDondSize = 1;
constexpr size_t kUnitLengthSize = 2;

uint8_t HeaderType(uint8_t first_byte) { return (first_byte >> 1) & 0x3F; }

bool IsPacketType(uint8_t type) { return type >= kH265AggregationPacketType; }

H265PayloadError ParseAggregation(const uint8_t* body, size_t size, bool donl, H265RtpPayload* out) {
  size_t offset = 0;
  bool first = true;
  while (offset < size) {
    // The first unit is preceded by the full decoding order number, every
    // later one by its difference to the one before.
    const size_t order_field = donl ? (first ? kDonlSize : kDondSize) : 0;
    if (size - offset < order_field + kUnitLengthSize) return H265PayloadError::kBadAggregation;
    offset += order_field;
    const size_t length = (size_t{body[offset]} << 8) | body[offset + 1];
    offset += kUnitLengthSize;
    if (length < 2 || length > size - offset) return H265PayloadError::kBadAggregation;
    const uint8_t* unit = body + offset;
    if (unit[0] & kForbiddenBit) return H265PayloadError::kForbiddenBit;
    if (IsPacketType(HeaderType(unit[0]))) return H265PayloadError::kBadAggregation;
    H265NalView view;
    view.header = {unit[0], unit[1]};
    view.body = unit + 2;
    view.body_size = length - 2;
    out->units.push_back(view);
    offset += length;
    first = false;
  }
  return out->units.empty() ? H265PayloadError::kBadAggregation : H265PayloadError::kNone;
}

H265PayloadError ParseFragment(std::array<uint8_t, 2> header, const uint8_t* body, size_t size, bool donl,
                               H265RtpPayload* out) {
  if (size < 1) return H265PayloadError::kTooShort;
  const bool start = (body[0] & 0x80) != 0;
  const bool end = (body[0] & 0x40) != 0;
  const uint8_t type = body[0] & 0x3F;
  if ((start && end) || IsPacketType(type)) return H265PayloadError::kBadFragment;
  size_t offset = 1;
  // Only the first fragment carries the unit's decoding order number.
  if (start && donl) {
    if (size - offset < kDonlSize) return H265PayloadError::kTooShort;
    offset += kDonlSize;
  }
  if (size == offset) return H265PayloadError::kBadFragment;
  out->kind = H265RtpPayload::Kind::kFragment;
  out->fragment_start = start;
  out->fragment_end = end;
  out->fragment.header = {static_cast<uint8_t>((header[0] & 0x81) | (type << 1)), header[1]};
  out->fragment.body = body + offset;
  out->fragment.body_size = size - offset;
  return H265PayloadError::kNone;
}

H265PayloadError ParsePacket(std::array<uint8_t, 2> header, const uint8_t* body, size_t size, bool donl,
                             bool allow_paci, H265RtpPayload* out) {
  if (header[0] & kForbiddenBit) return H265PayloadError::kForbiddenBit;
  const uint8_t type = HeaderType(header[0]);
  if (type < kH265AggregationPacketType) {
    size_t offset = 0;
    if (donl) {
      if (size < kDonlSize) return H265PayloadError::kTooShort;
      offset = kDonlSize;
    }
    H265NalView view;
    view.header = header;
    view.body = body + offset;
    view.body_size = size - offset;
    out->units.push_back(view);
    return H265PayloadError::kNone;
  }
  if (type == kH265AggregationPacketType) return ParseAggregation(body, size, donl, out);
  if (type == kH265FragmentationUnitType) return ParseFragment(header, body, size, donl, out);
  if (type != kH265PaciType || !allow_paci) return H265PayloadError::kUnsupportedType;
  // PACI: the carried packet's F bit and type travel in the extension
  // fields (A, cType); LayerId and TID are the PACI header's own.
  if (size < 2) return H265PayloadError::kTooShort;
  const uint8_t a_bit = body[0] & 0x80;
  const uint8_t carried_type = (body[0] >> 1) & 0x3F;
  const size_t extension_size = (static_cast<size_t>(body[0] & 0x01) << 4) | (body[1] >> 4);
  if (size - 2 <= extension_size) return H265PayloadError::kBadPaci;
  const std::array<uint8_t, 2> carried = {static_cast<uint8_t>(a_bit | (carried_type << 1) | (header[0] & 0x01)),
                                          header[1]};
  return ParsePacket(carried, body + 2 + extension_size, size - 2 - extension_size, donl, false, out);
}

}  // namespace

H265PayloadError ParseH265RtpPayload(const uint8_t* data, size_t size, bool donl, H265RtpPayload* out) {
  out->kind = H265RtpPayload::Kind::kUnits;
  out->units.clear();
  out->fragment = {};
  out->fragment_start = out->fragment_end = false;
  if (data == nullptr || size < 2) return H265PayloadError::kTooShort;
  const H265PayloadError error = ParsePacket({data[0], data[1]}, data + 2, size - 2, donl, true, out);
  if (error != H265PayloadError::kNone) {
    out->units.clear();
    out->kind = H265RtpPayload::Kind::kUnits;
  }
  return error;
}

const char* H265PayloadErrorName(H265PayloadError error) {
  switch (error) {
    case H265PayloadError::kNone:
      return "none";
    case H265PayloadError::kTooShort:
      return "too_short";
    case H265PayloadError::kForbiddenBit:
      return "forbidden_bit";
    case H265PayloadError::kUnsupportedType:
      return "unsupported_type";
    case H265PayloadError::kBadAggregation:
      return "bad_aggregation";
    case H265PayloadError::kBadFragment:
      return "bad_fragment";
    case H265PayloadError::kBadPaci:
      return "bad_paci";
  }
  return "unknown";
}

}  // namespace vykrtc::internal
