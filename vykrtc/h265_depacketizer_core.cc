#include "vykrtc/h265_depacketizer_core.h"

#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {
namespace {

constexpr size_t kStartCodeSize = 4;

bool IsParameterSet(uint8_t type) { return type == kNalVps || type == kNalSps || type == kNalPps; }

bool IsEssential(uint8_t type) { return IsParameterSet(type) || IsIrapNalUnit(type); }


H265UnitInfo InfoFor(const H265ParameterSet& set) {
  H265UnitInfo info;
  info.type = set.type;
  if (set.type == kNalVps) info.vps_id = static_cast<int>(set.id);
  if (set.type == kNalSps) {
    info.vps_id = static_cast<int>(set.parent_id);
    info.sps_id = static_cast<int>(set.id);
  }
  if (set.type == kNalPps) {
    info.sps_id = static_cast<int>(set.parent_id);
    info.pps_id = static_cast<int>(set.id);
  }
  return info;
}

}  // namespace

void H265DepacketizerCore::Seed(const std::vector<H265ParameterSet>& sets) {
  for (const H265ParameterSet& set : sets) cache_.Store(std::make_shared<const H265ParameterSet>(set));
}

void H265DepacketizerCore::AddPiece(const uint8_t* data, size_t size, bool start_code,
                                    H265DepacketizedPayload* out) {
  out->pieces.push_back({data, size, start_code});
  out->size += size + (start_code ? kStartCodeSize : 0);
}

void H265DepacketizerCore::InjectParameterSets(uint32_t pps_id, H265DepacketizedPayload* out) {
  const auto chain = cache_.ChainFor(pps_id);
  if (!chain) return;
  for (const SharedParameterSet& set : *chain) {
    all_units_.push_back(InfoFor(*set));
    if (set->type == kNalSps) {
      out->width = set->width;
      out->height = set->height;
    }
    AddPiece(set->nal.data(), set->nal.size(), !out->pieces.empty(), out);
    // The pieces point into these until the next call, whatever the cache
    // takes in meanwhile.
    held_sets_.push_back(set);
  }
  out->injected = true;
  ++injections_;
}

// Lists one unit (header and payload) and adds its bytes; a key frame's first
// slice without in-band SPS and PPS before it gets them put in front.
void H265DepacketizerCore::StartUnit(const std::array<uint8_t, 2>& header, const uint8_t* body, size_t body_size,
                                     H265DepacketizedPayload* out) {
  const uint8_t type = ParseNaluType(header[0]);
  H265UnitInfo info;
  info.type = type;
  if (IsParameterSet(type)) {
    if (auto set = DescribeParameterSet(header, body, body_size)) {
      info = InfoFor(*set);
      if (type == kNalSps) {
        out->width = set->width;
        out->height = set->height;
      }
      cache_.Store(std::make_shared<const H265ParameterSet>(std::move(*set)));
    }
    sps_pending_ = sps_pending_ || type == kNalSps;
    pps_pending_ = pps_pending_ || type == kNalPps;
  } else if (IsVclNalUnit(type)) {
    const auto slice = ReadSliceStart(body, body_size, type);
    if (slice) info.pps_id = static_cast<int>(slice->pps_id);
    if (slice && slice->first_slice_segment_in_pic) {
      out->picture_start = true;
      out->irap_start = out->irap_start || IsIrapNalUnit(type);
    }
    if (slice && slice->first_slice_segment_in_pic && IsIrapNalUnit(type) && !(sps_pending_ && pps_pending_)) {
      InjectParameterSets(slice->pps_id, out);
    }
    sps_pending_ = pps_pending_ = false;
  }
  all_units_.push_back(info);
  const bool start_code = !out->pieces.empty();
  // Units inside the payload usually have their header right before their
  // body; then one piece covers both.
  if (body_size > 0 && body[-2] == header[0] && body[-1] == header[1]) {
    AddPiece(body - 2, body_size + 2, start_code, out);
  } else {
    AddPiece(header.data(), header.size(), start_code, out);
    if (body_size > 0) AddPiece(body, body_size, false, out);
  }
}

void H265DepacketizerCore::AddUnit(const H265NalView& unit, H265DepacketizedPayload* out) {
  StartUnit(unit.header, unit.body, unit.body_size, out);
}

// Keeps at most kMaxListedUnits, in order: parameter sets and key frame
// slices first, other units while there is room.
void H265DepacketizerCore::PruneUnits(H265DepacketizedPayload* out) {
  if (all_units_.size() <= kMaxListedUnits) {
    out->units.assign(all_units_.begin(), all_units_.end());
    return;
  }
  size_t essential = 0;
  for (const H265UnitInfo& info : all_units_) essential += IsEssential(info.type) ? 1 : 0;
  size_t room_for_others = essential >= kMaxListedUnits ? 0 : kMaxListedUnits - essential;
  for (const H265UnitInfo& info : all_units_) {
    if (out->units.size() == kMaxListedUnits) break;
    if (IsEssential(info.type)) {
      out->units.push_back(info);
    } else if (room_for_others > 0) {
      out->units.push_back(info);
      --room_for_others;
    }
  }
}

H265PayloadError H265DepacketizerCore::Depacketize(const uint8_t* data, size_t size,
                                                   H265DepacketizedPayload* out) {
  out->pieces.clear();
  out->units.clear();
  out->size = 0;
  out->fragment = out->continuation = out->key = out->injected = false;
  out->picture_start = out->irap_start = false;
  out->first_type = 0;
  out->width = out->height = 0;
  all_units_.clear();
  held_sets_.clear();

  const H265PayloadError error = ParseH265RtpPayload(data, size, donl_, &parsed_);
  if (error != H265PayloadError::kNone) {
    ++refused_;
    return error;
  }
  if (parsed_.kind == H265RtpPayload::Kind::kFragment) {
    out->fragment = true;
    out->first_type = parsed_.fragment.Type();
    if (!parsed_.fragment_start) {
      out->continuation = true;
      AddPiece(parsed_.fragment.body, parsed_.fragment.body_size, false, out);
      return H265PayloadError::kNone;
    }
    StartUnit(parsed_.fragment.header, parsed_.fragment.body, parsed_.fragment.body_size, out);
  } else {
    out->first_type = parsed_.units.front().Type();
    for (const H265NalView& unit : parsed_.units) AddUnit(unit, out);
  }
  PruneUnits(out);
  for (const H265UnitInfo& info : out->units) out->key = out->key || IsEssential(info.type);
  return H265PayloadError::kNone;
}

}  // namespace vykrtc::internal
