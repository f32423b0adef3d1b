#include <algorithm>

#include "vykrtc/h265/h265_parsers.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {
namespace {

struct ParsedPps {
  PpsState state;
  PpsDecodeFields fields;
};

// Explicit tile sizes: the coded entries, then the last one derived from what
// is left of the picture. Counts beyond the array are read but not stored.
template <size_t N>
bool ReadTileSizes(BitReader& reader, uint32_t count_minus1, uint32_t picture_ctbs,
                   uint16_t (&out)[N]) {
  int64_t remainder = picture_ctbs;
  for (uint32_t i = 0; i < count_minus1 && reader.Ok(); ++i) {
    const uint32_t value = reader.ReadUe();
    remainder -= int64_t{value} + 1;
    if (i < N) out[i] = static_cast<uint16_t>(std::min<uint32_t>(value, 65535));
  }
  if (count_minus1 < N) out[count_minus1] = remainder >= 2 ? static_cast<uint16_t>(std::min<int64_t>(remainder - 1, 65535)) : 0;
  return reader.Ok();
}

std::optional<ParsedPps> ParseWholePps(const uint8_t* payload, size_t size, const SpsState& sps) {
  const std::vector<uint8_t> rbsp = ParseRbsp(payload, size);
  BitReader reader(rbsp.data(), rbsp.size());
  ParsedPps out;
  PpsState& pps = out.state;
  PpsDecodeFields& fields = out.fields;

  pps.pps_id = reader.ReadUe();
  pps.sps_id = reader.ReadUe();
  if (!reader.Ok() || pps.pps_id > 63 || pps.sps_id > 15) return std::nullopt;
  pps.dependent_slice_segments_enabled_flag = reader.ReadFlag();
  pps.output_flag_present_flag = reader.ReadFlag();
  pps.num_extra_slice_header_bits = reader.ReadBits(3);
  fields.sign_data_hiding_enabled_flag = reader.ReadFlag();
  pps.cabac_init_present_flag = reader.ReadFlag();
  pps.num_ref_idx_l0_default_active_minus1 = reader.ReadUe();
  pps.num_ref_idx_l1_default_active_minus1 = reader.ReadUe();
  if (!reader.Ok() || pps.num_ref_idx_l0_default_active_minus1 > 14 ||
      pps.num_ref_idx_l1_default_active_minus1 > 14) {
    return std::nullopt;
  }
  pps.init_qp_minus26 = reader.ReadSe();
  fields.constrained_intra_pred_flag = reader.ReadFlag();
  fields.transform_skip_enabled_flag = reader.ReadFlag();
  fields.cu_qp_delta_enabled_flag = reader.ReadFlag();
  if (fields.cu_qp_delta_enabled_flag) fields.diff_cu_qp_delta_depth = reader.ReadUe();
  fields.pps_cb_qp_offset = reader.ReadSe();
  fields.pps_cr_qp_offset = reader.ReadSe();
  fields.pps_slice_chroma_qp_offsets_present_flag = reader.ReadFlag();
  pps.weighted_pred_flag = reader.ReadFlag();
  pps.weighted_bipred_flag = reader.ReadFlag();
  fields.transquant_bypass_enabled_flag = reader.ReadFlag();
  fields.tiles_enabled_flag = reader.ReadFlag();
  fields.entropy_coding_sync_enabled_flag = reader.ReadFlag();
  if (!reader.Ok()) return std::nullopt;
  if (fields.tiles_enabled_flag) {
    fields.num_tile_columns_minus1 = reader.ReadUe();
    fields.num_tile_rows_minus1 = reader.ReadUe();
    // More tiles than CTBs cannot be coded; bounding them also bounds the loops below.
    if (!reader.Ok() || fields.num_tile_columns_minus1 >= std::max<uint32_t>(sps.pic_width_in_ctbs_y, 1) ||
        fields.num_tile_rows_minus1 >= std::max<uint32_t>(sps.pic_height_in_ctbs_y, 1)) {
      return std::nullopt;
    }
    fields.uniform_spacing_flag = reader.ReadFlag();
    if (!fields.uniform_spacing_flag) {
      if (!ReadTileSizes(reader, fields.num_tile_columns_minus1, sps.pic_width_in_ctbs_y,
                         fields.column_width_minus1) ||
          !ReadTileSizes(reader, fields.num_tile_rows_minus1, sps.pic_height_in_ctbs_y,
                         fields.row_height_minus1)) {
        return std::nullopt;
      }
    }
    fields.loop_filter_across_tiles_enabled_flag = reader.ReadFlag();
  }
  fields.pps_loop_filter_across_slices_enabled_flag = reader.ReadFlag();
  if (reader.ReadFlag()) {  // deblocking_filter_control_present_flag
    fields.deblocking_filter_override_enabled_flag = reader.ReadFlag();
    fields.pps_deblocking_filter_disabled_flag = reader.ReadFlag();
    if (!fields.pps_deblocking_filter_disabled_flag) {
      fields.pps_beta_offset_div2 = reader.ReadSe();
      fields.pps_tc_offset_div2 = reader.ReadSe();
    }
  }
  fields.pps_scaling_list_data_present_flag = reader.ReadFlag();
  if (fields.pps_scaling_list_data_present_flag) {
    fields.scaling_lists = ParseScalingListData(reader);
    if (!fields.scaling_lists) return std::nullopt;
  }
  pps.lists_modification_present_flag = reader.ReadFlag();
  fields.log2_parallel_merge_level_minus2 = reader.ReadUe();
  fields.slice_segment_header_extension_present_flag = reader.ReadFlag();
  if (reader.ReadFlag()) return std::nullopt;  // PPS extensions are not supported
  if (!reader.Ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<PpsState> ParsePps(const uint8_t* payload, size_t size, const SpsState& sps) {
  auto parsed = ParseWholePps(payload, size, sps);
  if (!parsed) return std::nullopt;
  return parsed->state;
}

std::optional<PpsDecodeFields> ParsePpsDecodeFields(const uint8_t* payload, size_t size,
                                                    const SpsState& sps) {
  auto parsed = ParseWholePps(payload, size, sps);
  if (!parsed) return std::nullopt;
  return std::move(parsed->fields);
}

}  // namespace vykrtc::internal
