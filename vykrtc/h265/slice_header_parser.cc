#include <algorithm>

#include "vykrtc/h265/h265_parsers.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {
namespace {

enum class HeaderStart { kFailed, kDependent, kIdr, kContinue };

struct SliceStart {
  HeaderStart result = HeaderStart::kFailed;
  uint32_t slice_type = 0;
};

// The header up to slice_type: first_slice_segment_in_pic_flag, the PPS id,
// the segment address, the extra bits and slice_type.
SliceStart ReadHeaderStart(BitReader& reader, uint8_t nal_unit_type, const SpsState& sps,
                           const PpsState& pps) {
  SliceStart start;
  const bool first_slice_segment_in_pic = reader.ReadFlag();
  if (!reader.Ok()) return start;
  if (IsIrapNalUnit(nal_unit_type)) reader.Skip(1);  // no_output_of_prior_pics_flag
  reader.ReadUe();                                   // slice_pic_parameter_set_id
  if (!first_slice_segment_in_pic) {
    const bool dependent = pps.dependent_slice_segments_enabled_flag && reader.ReadFlag();
    const uint64_t ctbs = uint64_t{sps.pic_width_in_ctbs_y} * sps.pic_height_in_ctbs_y;
    const int address_bits = ctbs > UINT32_MAX ? 33 : Log2Ceiling(static_cast<uint32_t>(ctbs));
    if (address_bits > 0) reader.Skip(static_cast<uint64_t>(address_bits));
    if (dependent) {
      start.result = HeaderStart::kDependent;
      return start;
    }
  }
  reader.Skip(pps.num_extra_slice_header_bits);
  start.slice_type = reader.ReadUe();
  if (pps.output_flag_present_flag) reader.Skip(1);
  if (sps.separate_colour_plane_flag) reader.Skip(2);
  start.result = IsIdrNalUnit(nal_unit_type) ? HeaderStart::kIdr : HeaderStart::kContinue;
  return start;
}

uint32_t CountUsed(const ShortTermRefPicSet& rps) {
  uint32_t count = 0;
  for (uint32_t j = 0; j < std::min<uint32_t>(rps.num_negative_pics, kMaxShortTermDeltas); ++j)
    count += rps.used_by_curr_pic_s0[j] ? 1 : 0;
  for (uint32_t j = 0; j < std::min<uint32_t>(rps.num_positive_pics, kMaxShortTermDeltas); ++j)
    count += rps.used_by_curr_pic_s1[j] ? 1 : 0;
  return count;
}

}  // namespace

std::optional<bool> IsFirstSliceSegmentInPic(const uint8_t* payload, size_t size) {
  if (payload == nullptr || size == 0) return std::nullopt;
  return (payload[0] & 0x80) != 0;
}

std::optional<uint32_t> ParsePpsIdFromSliceSegment(const uint8_t* payload, size_t size,
                                                   uint8_t nal_unit_type) {
  const std::vector<uint8_t> rbsp = ParseRbsp(payload, size);
  BitReader reader(rbsp.data(), rbsp.size());
  reader.Skip(1);
  if (IsIrapNalUnit(nal_unit_type)) reader.Skip(1);
  const uint32_t pps_id = reader.ReadUe();
  if (!reader.Ok() || pps_id > 63) return std::nullopt;
  return pps_id;
}

std::optional<SliceHeaderDecodeFields> ParseSliceHeaderDecodeFields(
    const uint8_t* payload, size_t size, uint8_t nal_unit_type, const SpsState& sps,
    const SpsDecodeFields* sps_fields, const PpsState& pps) {
  const std::vector<uint8_t> rbsp = ParseRbsp(payload, size);
  BitReader reader(rbsp.data(), rbsp.size());
  SliceHeaderDecodeFields out;
  const SliceStart start = ReadHeaderStart(reader, nal_unit_type, sps, pps);
  if (start.result == HeaderStart::kFailed) return std::nullopt;
  if (start.result == HeaderStart::kDependent) {
    out.short_term_ref_pic_set_sps_flag = true;
    return out;
  }
  if (!reader.Ok()) return std::nullopt;
  out.slice_type = start.slice_type;
  if (start.result == HeaderStart::kIdr) {
    out.slice_pic_order_cnt_lsb = 0;
    out.short_term_ref_pic_set_sps_flag = true;
    return out;
  }
  out.slice_pic_order_cnt_lsb = reader.ReadBits(static_cast<int>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
  out.short_term_ref_pic_set_sps_flag = reader.ReadFlag();
  if (!reader.Ok()) return std::nullopt;
  const uint32_t num_sets = sps.num_short_term_ref_pic_sets;
  if (out.short_term_ref_pic_set_sps_flag) {
    if (num_sets == 1) {
      out.short_term_ref_pic_set_idx = 0;
    } else if (num_sets > 1) {
      out.short_term_ref_pic_set_idx = reader.ReadBits(Log2Ceiling(num_sets));
    }
  } else {
    uint32_t max_buffering = sps.sps_max_dec_pic_buffering_minus1.empty() ? 0 : sps.sps_max_dec_pic_buffering_minus1[0];
    if (sps_fields != nullptr) max_buffering = std::max(max_buffering, sps_fields->max_dec_pic_buffering_minus1);
    const uint64_t before = reader.RemainingBits();
    auto rps = ParseShortTermRefPicSet(reader, num_sets, num_sets, sps.short_term_ref_pic_set, max_buffering);
    if (!rps) return std::nullopt;
    out.st_rps_bits = static_cast<uint32_t>(before - reader.RemainingBits());
    out.num_delta_pocs = rps->num_negative_pics + rps->num_positive_pics;
    out.slice_rps = *rps;
  }
  if (sps.long_term_ref_pics_present_flag) {
    if (sps.num_long_term_ref_pics_sps > 0) out.num_long_term_sps = reader.ReadUe();
    if (!reader.Ok() || out.num_long_term_sps > sps.num_long_term_ref_pics_sps) return std::nullopt;
    out.num_long_term_pics = reader.ReadUe();
    if (!reader.Ok() || out.num_long_term_pics > 32 - out.num_long_term_sps) return std::nullopt;
    const uint32_t total = out.num_long_term_sps + out.num_long_term_pics;
    const uint64_t msb_limit = uint64_t{1} << std::min<uint32_t>(28 - sps.log2_max_pic_order_cnt_lsb_minus4, 27);
    for (uint32_t i = 0; i < total; ++i) {
      bool used = false;
      if (i < out.num_long_term_sps) {
        uint32_t lt_idx_sps = 0;
        if (sps.num_long_term_ref_pics_sps > 1) lt_idx_sps = reader.ReadBits(Log2Ceiling(sps.num_long_term_ref_pics_sps));
        if (lt_idx_sps >= sps.num_long_term_ref_pics_sps || lt_idx_sps >= sps.used_by_curr_pic_lt_sps_flag.size()) {
          return std::nullopt;
        }
        used = sps.used_by_curr_pic_lt_sps_flag[lt_idx_sps];
      } else {
        reader.Skip(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);  // poc_lsb_lt
        used = reader.ReadFlag();
      }
      if (reader.ReadFlag()) {  // delta_poc_msb_present_flag
        if (reader.ReadUe() > msb_limit) return std::nullopt;
      }
      if (!reader.Ok()) return std::nullopt;
      out.num_long_term_used_by_curr += used ? 1 : 0;
    }
  }
  if (sps.sps_temporal_mvp_enabled_flag) reader.Skip(1);
  if (sps.sample_adaptive_offset_enabled_flag) {
    reader.Skip(1);
    const uint32_t chroma_array_type = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
    if (chroma_array_type != 0) reader.Skip(1);
  }
  if (start.slice_type > 1) {
    if (!reader.Ok()) return std::nullopt;
    return out;
  }
  const bool is_b = start.slice_type == 0;
  uint32_t l0_minus1 = pps.num_ref_idx_l0_default_active_minus1;
  uint32_t l1_minus1 = pps.num_ref_idx_l1_default_active_minus1;
  if (reader.ReadFlag()) {  // num_ref_idx_active_override_flag
    l0_minus1 = reader.ReadUe();
    if (is_b) l1_minus1 = reader.ReadUe();
  }
  if (!reader.Ok() || l0_minus1 > 14 || l1_minus1 > 14) return std::nullopt;
  const ShortTermRefPicSet* counted = nullptr;
  if (out.slice_rps) {
    counted = &*out.slice_rps;
  } else if (out.short_term_ref_pic_set_sps_flag && num_sets > 0) {
    const uint32_t idx = out.short_term_ref_pic_set_idx.value_or(0);
    if (idx >= sps.short_term_ref_pic_set.size()) return std::nullopt;
    counted = &sps.short_term_ref_pic_set[idx];
  }
  out.num_pic_total_curr = (counted != nullptr ? CountUsed(*counted) : 0) + out.num_long_term_used_by_curr;
  if (pps.lists_modification_present_flag && out.num_pic_total_curr > 1) {
    const int entry_bits = Log2Ceiling(out.num_pic_total_curr);
    const bool l0_flag = reader.ReadFlag();
    if (l0_flag) reader.Skip(uint64_t{l0_minus1 + 1} * entry_bits);
    bool l1_flag = false;
    if (is_b) {
      l1_flag = reader.ReadFlag();
      if (l1_flag) reader.Skip(uint64_t{l1_minus1 + 1} * entry_bits);
    }
    out.ref_pic_list_modification_present = l0_flag || l1_flag;
  }
  if (!reader.Ok()) return std::nullopt;
  return out;
}

std::optional<uint32_t> ParseSlicePocLsb(const uint8_t* payload, size_t size,
                                         uint8_t nal_unit_type, const SpsState& sps,
                                         const PpsState& pps) {
  const std::vector<uint8_t> rbsp = ParseRbsp(payload, size);
  BitReader reader(rbsp.data(), rbsp.size());
  const SliceStart start = ReadHeaderStart(reader, nal_unit_type, sps, pps);
  if (start.result == HeaderStart::kFailed || start.result == HeaderStart::kDependent) return std::nullopt;
  if (start.result == HeaderStart::kIdr) return 0u;
  const uint32_t lsb = reader.ReadBits(static_cast<int>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
  if (!reader.Ok()) return std::nullopt;
  return lsb;
}

std::optional<ShortTermRefPicSet> SelectShortTermRefPicSet(
    const std::optional<SliceHeaderDecodeFields>& slice_fields, const std::optional<SpsState>& sps) {
  if (!slice_fields || !sps) return std::nullopt;
  if (slice_fields->slice_rps) return slice_fields->slice_rps;
  if (slice_fields->short_term_ref_pic_set_sps_flag && !sps->short_term_ref_pic_set.empty()) {
    const uint32_t idx = slice_fields->short_term_ref_pic_set_idx.value_or(0);
    if (idx < sps->short_term_ref_pic_set.size()) return sps->short_term_ref_pic_set[idx];
  }
  return std::nullopt;
}

}  // namespace vykrtc::internal
