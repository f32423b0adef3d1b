#include "vykrtc/h265/access_unit.h"

#include <algorithm>

#include "vykrtc/h265/h265_parsers.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {

bool AccessUnitInfo::Irap() const {
  return first_slice_nal_type && IsIrapNalUnit(*first_slice_nal_type);
}

bool AccessUnitInfo::Idr() const {
  return first_slice_nal_type && IsIdrNalUnit(*first_slice_nal_type);
}

AccessUnitInfo ScanAccessUnit(const uint8_t* data, size_t size) {
  AccessUnitInfo record;
  if (data == nullptr || size == 0) return record;
  for (const NaluIndex& unit : FindNaluIndices(data, size)) {
    if (unit.size < 3) continue;
    const uint8_t* nal = data + unit.payload_offset;
    const uint8_t type = ParseNaluType(nal[0]);
    const uint8_t* payload = nal + 2;
    const size_t payload_size = unit.size - 2;
    if (type == kNalPps) {
      if (!record.pps && record.sps) record.pps = ParsePps(payload, payload_size, *record.sps);
      if (!record.pps_fields && record.sps) {
        record.pps_fields = ParsePpsDecodeFields(payload, payload_size, *record.sps);
      }
    } else if (type == kNalSps) {
      if (!record.sps) record.sps = ParseSps(payload, payload_size);
      if (!record.sps_fields) record.sps_fields = ParseSpsDecodeFields(payload, payload_size);
    } else if (type == kNalVps) {
      if (!record.vps_id) record.vps_id = ParseVps(payload, payload_size);
    } else if (IsVclNalUnit(type)) {
      // SEI, delimiters and the other non-VCL units carry no slice header.
      const std::optional<bool> first = IsFirstSliceSegmentInPic(payload, payload_size);
      if (!first) continue;
      ++record.slice_count;
      SliceSegmentEntry entry;
      entry.offset = static_cast<uint32_t>(unit.payload_offset);
      entry.size = static_cast<uint32_t>(unit.size);
      entry.first_slice_segment_in_pic = *first;
      entry.nal_unit_type = type;
      if (!record.slice_pps_id) record.slice_pps_id = ParsePpsIdFromSliceSegment(payload, payload_size, type);
      if (*first && !record.first_slice_nal_type) record.first_slice_nal_type = type;
      entry.pps_id = ParsePpsIdFromSliceSegment(payload, payload_size, type);
      if (*first && record.sps && record.pps) {
        if (!record.slice_header) {
          record.slice_header = ParseSliceHeaderDecodeFields(
              payload, payload_size, type, *record.sps,
              record.sps_fields ? &*record.sps_fields : nullptr, *record.pps);
        }
        if (!record.poc_lsb && record.slice_header) record.poc_lsb = record.slice_header->slice_pic_order_cnt_lsb;
      }
      if (!record.poc_lsb && *first && record.sps && record.pps) {
        record.poc_lsb = ParseSlicePocLsb(payload, payload_size, type, *record.sps, *record.pps);
      }
      entry.poc_lsb = record.poc_lsb;
      record.slices.push_back(entry);
    }
  }
  return record;
}

namespace {
template <typename T>
void MergeOne(std::optional<T>& from_record, std::optional<T>& cached) {
  if (from_record) {
    cached = from_record;
  } else if (cached) {
    from_record = cached;
  }
}
}  // namespace

void MergeParameterSets(AccessUnitInfo& record, ParameterSetCache& cache) {
  MergeOne(record.vps_id, cache.vps_id);
  MergeOne(record.sps, cache.sps);
  MergeOne(record.sps_fields, cache.sps_fields);
  MergeOne(record.pps, cache.pps);
  MergeOne(record.pps_fields, cache.pps_fields);
}

void CompleteFirstSliceInfo(const uint8_t* data, size_t size, AccessUnitInfo& record) {
  if (record.slices.empty() || !record.sps || !record.pps || !record.first_slice_nal_type) return;
  const SliceSegmentEntry& entry = record.slices.front();
  if (entry.size <= 2 || uint64_t{entry.offset} + entry.size > size) return;
  const uint8_t* payload = data + entry.offset + 2;
  const size_t payload_size = entry.size - 2;
  const uint8_t type = *record.first_slice_nal_type;
  if (!record.slice_header) {
    record.slice_header = ParseSliceHeaderDecodeFields(
        payload, payload_size, type, *record.sps, record.sps_fields ? &*record.sps_fields : nullptr,
        *record.pps);
  }
  if (!record.poc_lsb) {
    if (record.slice_header) {
      record.poc_lsb = record.slice_header->slice_pic_order_cnt_lsb;
      if (record.poc_lsb) return;
    }
    record.poc_lsb = ParseSlicePocLsb(payload, payload_size, type, *record.sps, *record.pps);
  }
}

PocResult ComputePoc(const AccessUnitInfo& record, const PocState& state) {
  PocResult result;
  if (record.Idr()) {
    result.from_lsb = true;
    return result;
  }
  if (record.poc_lsb && record.sps) {
    const int32_t max_lsb = 1 << std::min<uint32_t>(record.sps->log2_max_pic_order_cnt_lsb_minus4 + 4, 16);
    const int32_t lsb = static_cast<int32_t>(*record.poc_lsb & 0xFFFF);
    int32_t msb = 0;
    if (state.valid) {
      msb = state.previous_msb;
      if (lsb < state.previous_lsb && state.previous_lsb - lsb >= max_lsb / 2) {
        msb = state.previous_msb + max_lsb;
      } else if (lsb > state.previous_lsb && lsb - state.previous_lsb > max_lsb / 2) {
        msb = state.previous_msb - max_lsb;
      }
    }
    result.poc = msb + lsb;
    result.lsb = lsb;
    result.from_lsb = true;
    return result;
  }
  result.poc = state.last_poc + 1;
  return result;
}

void UpdatePocState(const PocResult& result, PocState& state) {
  if (result.from_lsb) {
    state.valid = true;
    state.previous_lsb = result.lsb;
    state.previous_msb = result.poc - result.lsb;
  }
  state.last_poc = result.poc;
}

RequestedReferences CollectRequestedReferences(const AccessUnitInfo& record, int32_t poc) {
  RequestedReferences out;
  if (record.slice_header) {
    out.num_long_term = static_cast<int32_t>(record.slice_header->num_long_term_used_by_curr);
    out.num_total = static_cast<int32_t>(record.slice_header->num_pic_total_curr);
  }
  if (record.Irap()) return out;
  const std::optional<ShortTermRefPicSet> rps = SelectShortTermRefPicSet(record.slice_header, record.sps);
  if (!rps) {
    out.num_total = std::max(out.num_total, out.num_long_term);
    return out;
  }
  for (uint32_t j = 0; j < std::min<uint32_t>(rps->num_negative_pics, kMaxShortTermDeltas); ++j) {
    if (!rps->used_by_curr_pic_s0[j]) continue;
    out.pocs.push_back(poc + rps->delta_poc_s0[j]);
    ++out.num_before;
  }
  for (uint32_t j = 0; j < std::min<uint32_t>(rps->num_positive_pics, kMaxShortTermDeltas); ++j) {
    if (!rps->used_by_curr_pic_s1[j]) continue;
    out.pocs.push_back(poc + rps->delta_poc_s1[j]);
    ++out.num_after;
  }
  out.num_total = std::max(out.num_total, static_cast<int32_t>(out.pocs.size()) + out.num_long_term);
  return out;
}

std::optional<H265StreamInfo> ReadStreamInfo(const uint8_t* data, size_t size,
                                             uint32_t encoded_width, uint32_t encoded_height) {
  if (data != nullptr && size > 0) {
    for (const NaluIndex& unit : FindNaluIndices(data, size)) {
      if (unit.size < 3) continue;
      const uint8_t* nal = data + unit.payload_offset;
      if (ParseNaluType(nal[0]) != kNalSps) continue;
      const std::optional<SpsState> sps = ParseSps(nal + 2, unit.size - 2);
      if (!sps || sps->width == 0 || sps->height == 0) continue;
      H265StreamInfo info;
      info.width = static_cast<int32_t>(sps->width);
      info.height = static_cast<int32_t>(sps->height);
      info.main10 = sps->bit_depth_luma_minus8 != 0;
      info.coded_width = info.width;
      info.coded_height = info.height;
      const uint32_t ctb_log2 = sps->log2_min_luma_coding_block_size_minus3 + 3 +
                                sps->log2_diff_max_min_luma_coding_block_size;
      if (ctb_log2 <= 31 && sps->pic_width_in_ctbs_y != 0 && sps->pic_height_in_ctbs_y != 0) {
        const uint64_t coded_w = uint64_t{sps->pic_width_in_ctbs_y} << ctb_log2;
        const uint64_t coded_h = uint64_t{sps->pic_height_in_ctbs_y} << ctb_log2;
        if (coded_w <= INT32_MAX && coded_w >= sps->width) info.coded_width = static_cast<int32_t>(coded_w);
        if (coded_h <= INT32_MAX && coded_h >= sps->height) info.coded_height = static_cast<int32_t>(coded_h);
      }
      return info;
    }
  }
  if (encoded_width != 0 && encoded_height != 0 && encoded_width <= INT32_MAX && encoded_height <= INT32_MAX) {
    H265StreamInfo info;
    info.width = info.coded_width = static_cast<int32_t>(encoded_width);
    info.height = info.coded_height = static_cast<int32_t>(encoded_height);
    return info;
  }
  return std::nullopt;
}

}  // namespace vykrtc::internal
