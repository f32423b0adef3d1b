#include <algorithm>

#include "vykrtc/h265/h265_parsers.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {
namespace {

constexpr uint32_t kMaxSubLayers = 7;
constexpr uint32_t kMaxShortTermRefPicSets = 64;
constexpr uint32_t kMaxLongTermRefPicsSps = 32;
constexpr uint32_t kMaxCpbCount = 32;

void SkipSubLayerHrdParameters(BitReader& reader, uint32_t cpb_cnt_minus1, bool sub_pic) {
  for (uint32_t i = 0; i <= cpb_cnt_minus1 && reader.Ok(); ++i) {
    reader.ReadUe();  // bit_rate_value_minus1
    reader.ReadUe();  // cpb_size_value_minus1
    if (sub_pic) {
      reader.ReadUe();  // cpb_size_du_value_minus1
      reader.ReadUe();  // bit_rate_du_value_minus1
    }
    reader.ReadFlag();  // cbr_flag
  }
}

bool SkipHrdParameters(BitReader& reader, bool common_inf_present, uint32_t max_sub_layers_minus1) {
  bool nal_hrd = false;
  bool vcl_hrd = false;
  bool sub_pic_hrd_params_present = false;
  if (common_inf_present) {
    nal_hrd = reader.ReadFlag();
    vcl_hrd = reader.ReadFlag();
    if (nal_hrd || vcl_hrd) {
      sub_pic_hrd_params_present = reader.ReadFlag();
      if (sub_pic_hrd_params_present) reader.Skip(8 + 5 + 1 + 5);
      reader.Skip(4 + 4);  // bit_rate_scale, cpb_size_scale
      if (sub_pic_hrd_params_present) reader.Skip(4);
      reader.Skip(5 + 5 + 5);
    }
  }
  for (uint32_t i = 0; i <= max_sub_layers_minus1 && reader.Ok(); ++i) {
    const bool fixed_pic_rate_general = reader.ReadFlag();
    const bool fixed_pic_rate_within_cvs = fixed_pic_rate_general ? true : reader.ReadFlag();
    bool low_delay_hrd = false;
    if (fixed_pic_rate_within_cvs) {
      reader.ReadUe();  // elemental_duration_in_tc_minus1
    } else {
      low_delay_hrd = reader.ReadFlag();
    }
    uint32_t cpb_cnt_minus1 = 0;
    if (!low_delay_hrd) cpb_cnt_minus1 = reader.ReadUe();
    if (cpb_cnt_minus1 >= kMaxCpbCount) return false;
    if (nal_hrd) SkipSubLayerHrdParameters(reader, cpb_cnt_minus1, sub_pic_hrd_params_present);
    if (vcl_hrd) SkipSubLayerHrdParameters(reader, cpb_cnt_minus1, sub_pic_hrd_params_present);
  }
  return reader.Ok();
}

bool SkipVuiParameters(BitReader& reader, uint32_t max_sub_layers_minus1) {
  if (reader.ReadFlag()) {  // aspect_ratio_info_present_flag
    if (reader.ReadBits(8) == 255) reader.Skip(32);  // sar_width, sar_height
  }
  if (reader.ReadFlag()) reader.Skip(1);  // overscan
  if (reader.ReadFlag()) {                // video_signal_type_present_flag
    reader.Skip(3 + 1);
    if (reader.ReadFlag()) reader.Skip(24);  // colour description
  }
  if (reader.ReadFlag()) {  // chroma_loc_info_present_flag
    reader.ReadUe();
    reader.ReadUe();
  }
  reader.Skip(3);           // neutral_chroma, field_seq, frame_field_info
  if (reader.ReadFlag()) {  // default_display_window_flag
    for (int i = 0; i < 4; ++i) reader.ReadUe();
  }
  if (reader.ReadFlag()) {  // vui_timing_info_present_flag
    reader.Skip(64);
    if (reader.ReadFlag()) reader.ReadUe();  // num_ticks_poc_diff_one_minus1
    if (reader.ReadFlag() && !SkipHrdParameters(reader, true, max_sub_layers_minus1)) return false;
  }
  if (reader.ReadFlag()) {  // bitstream_restriction_flag
    reader.Skip(3);
    for (int i = 0; i < 5; ++i) reader.ReadUe();
  }
  return reader.Ok();
}

struct ParsedSps {
  SpsState state;
  SpsDecodeFields fields;
};

std::optional<ParsedSps> ParseWholeSps(const uint8_t* payload, size_t size) {
  const std::vector<uint8_t> rbsp = ParseRbsp(payload, size);
  BitReader reader(rbsp.data(), rbsp.size());
  ParsedSps out;
  SpsState& sps = out.state;
  SpsDecodeFields& fields = out.fields;

  sps.vps_id = reader.ReadBits(4);
  sps.sps_max_sub_layers_minus1 = reader.ReadBits(3);
  reader.Skip(1);  // sps_temporal_id_nesting_flag
  if (!reader.Ok() || sps.sps_max_sub_layers_minus1 >= kMaxSubLayers) return std::nullopt;
  if (!SkipProfileTierLevel(sps.sps_max_sub_layers_minus1, reader)) return std::nullopt;
  sps.sps_id = reader.ReadUe();
  sps.chroma_format_idc = reader.ReadUe();
  if (!reader.Ok() || sps.sps_id > 15 || sps.chroma_format_idc > 3) return std::nullopt;
  if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = reader.ReadFlag();
  sps.pic_width_in_luma_samples = reader.ReadUe();
  sps.pic_height_in_luma_samples = reader.ReadUe();
  if (!reader.Ok() || sps.pic_width_in_luma_samples == 0 || sps.pic_height_in_luma_samples == 0) {
    return std::nullopt;
  }
  uint64_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  if (reader.ReadFlag()) {  // conformance_window_flag
    crop_left = reader.ReadUe();
    crop_right = reader.ReadUe();
    crop_top = reader.ReadUe();
    crop_bottom = reader.ReadUe();
  }
  sps.bit_depth_luma_minus8 = reader.ReadUe();
  sps.bit_depth_chroma_minus8 = reader.ReadUe();
  fields.bit_depth_chroma_minus8 = sps.bit_depth_chroma_minus8;
  sps.log2_max_pic_order_cnt_lsb_minus4 = reader.ReadUe();
  if (!reader.Ok() || sps.bit_depth_luma_minus8 > 8 || sps.bit_depth_chroma_minus8 > 8 ||
      sps.log2_max_pic_order_cnt_lsb_minus4 > 12) {
    return std::nullopt;
  }
  const bool ordering_info_present = reader.ReadFlag();
  sps.sps_max_dec_pic_buffering_minus1.assign(sps.sps_max_sub_layers_minus1 + 1, 0);
  for (uint32_t i = ordering_info_present ? 0 : sps.sps_max_sub_layers_minus1;
       i <= sps.sps_max_sub_layers_minus1; ++i) {
    const uint32_t buffering = reader.ReadUe();
    if (!reader.Ok() || buffering > 15) return std::nullopt;
    sps.sps_max_dec_pic_buffering_minus1[i] = buffering;
    fields.max_dec_pic_buffering_minus1 = std::max(fields.max_dec_pic_buffering_minus1, buffering);
    reader.ReadUe();  // sps_max_num_reorder_pics
    reader.ReadUe();  // sps_max_latency_increase_plus1
  }
  if (!ordering_info_present) {
    // Lower sub-layers take the highest one's values.
    std::fill(sps.sps_max_dec_pic_buffering_minus1.begin(), sps.sps_max_dec_pic_buffering_minus1.end(),
              sps.sps_max_dec_pic_buffering_minus1.back());
  }
  sps.log2_min_luma_coding_block_size_minus3 = reader.ReadUe();
  sps.log2_diff_max_min_luma_coding_block_size = reader.ReadUe();
  fields.log2_min_luma_transform_block_size_minus2 = reader.ReadUe();
  fields.log2_diff_max_min_luma_transform_block_size = reader.ReadUe();
  fields.max_transform_hierarchy_depth_inter = reader.ReadUe();
  fields.max_transform_hierarchy_depth_intra = reader.ReadUe();
  if (!reader.Ok()) return std::nullopt;
  const uint64_t ctb_log2 = uint64_t{sps.log2_min_luma_coding_block_size_minus3} + 3 +
                            sps.log2_diff_max_min_luma_coding_block_size;
  const uint64_t min_tb_log2 = uint64_t{fields.log2_min_luma_transform_block_size_minus2} + 2;
  if (ctb_log2 > 6 || min_tb_log2 > ctb_log2) return std::nullopt;

  fields.scaling_list_enabled_flag = reader.ReadFlag();
  if (fields.scaling_list_enabled_flag) {
    fields.sps_scaling_list_data_present_flag = reader.ReadFlag();
    if (fields.sps_scaling_list_data_present_flag) {
      fields.scaling_lists = ParseScalingListData(reader);
      if (!fields.scaling_lists) return std::nullopt;
    }
  }
  fields.amp_enabled_flag = reader.ReadFlag();
  sps.sample_adaptive_offset_enabled_flag = reader.ReadFlag();
  fields.pcm_enabled_flag = reader.ReadFlag();
  if (fields.pcm_enabled_flag) {
    fields.pcm_sample_bit_depth_luma_minus1 = reader.ReadBits(4);
    fields.pcm_sample_bit_depth_chroma_minus1 = reader.ReadBits(4);
    fields.log2_min_pcm_luma_coding_block_size_minus3 = reader.ReadUe();
    fields.log2_diff_max_min_pcm_luma_coding_block_size = reader.ReadUe();
    fields.pcm_loop_filter_disabled_flag = reader.ReadFlag();
  }
  sps.num_short_term_ref_pic_sets = reader.ReadUe();
  if (!reader.Ok() || sps.num_short_term_ref_pic_sets > kMaxShortTermRefPicSets) return std::nullopt;
  const uint32_t max_buffering = fields.max_dec_pic_buffering_minus1;
  for (uint32_t i = 0; i < sps.num_short_term_ref_pic_sets; ++i) {
    auto rps = ParseShortTermRefPicSet(reader, i, sps.num_short_term_ref_pic_sets,
                                       sps.short_term_ref_pic_set, max_buffering);
    if (!rps) return std::nullopt;
    sps.short_term_ref_pic_set.push_back(*rps);
  }
  sps.long_term_ref_pics_present_flag = reader.ReadFlag();
  if (sps.long_term_ref_pics_present_flag) {
    sps.num_long_term_ref_pics_sps = reader.ReadUe();
    if (!reader.Ok() || sps.num_long_term_ref_pics_sps > kMaxLongTermRefPicsSps) return std::nullopt;
    for (uint32_t i = 0; i < sps.num_long_term_ref_pics_sps; ++i) {
      reader.Skip(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);  // lt_ref_pic_poc_lsb_sps
      sps.used_by_curr_pic_lt_sps_flag.push_back(reader.ReadFlag());
    }
  }
  sps.sps_temporal_mvp_enabled_flag = reader.ReadFlag();
  sps.strong_intra_smoothing_enabled_flag = reader.ReadFlag();
  fields.strong_intra_smoothing_enabled_flag = sps.strong_intra_smoothing_enabled_flag;
  sps.vui_parameters_present_flag = reader.ReadFlag();
  if (sps.vui_parameters_present_flag &&
      !SkipVuiParameters(reader, sps.sps_max_sub_layers_minus1)) {
    return std::nullopt;
  }
  if (reader.ReadFlag()) {  // sps_extension_present_flag
    const bool range_extension = reader.ReadFlag();
    const bool multilayer_extension = reader.ReadFlag();
    reader.Skip(1 + 1 + 4);  // 3d, scc and the remaining extension bits
    if (range_extension) reader.Skip(9);
    if (multilayer_extension) reader.Skip(1);
    // Later extensions carry nothing this decoder uses.
  }
  if (!reader.Ok()) return std::nullopt;

  const uint32_t sub_width = (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2) ? 2 : 1;
  const uint32_t sub_height = sps.chroma_format_idc == 1 ? 2 : 1;
  const uint64_t crop_x = (crop_left + crop_right) * sub_width;
  const uint64_t crop_y = (crop_top + crop_bottom) * sub_height;
  if (crop_x >= sps.pic_width_in_luma_samples || crop_y >= sps.pic_height_in_luma_samples) {
    return std::nullopt;
  }
  sps.width = sps.pic_width_in_luma_samples - static_cast<uint32_t>(crop_x);
  sps.height = sps.pic_height_in_luma_samples - static_cast<uint32_t>(crop_y);
  const uint32_t ctb_size = 1u << ctb_log2;
  sps.pic_width_in_ctbs_y = (sps.pic_width_in_luma_samples + ctb_size - 1) / ctb_size;
  sps.pic_height_in_ctbs_y = (sps.pic_height_in_luma_samples + ctb_size - 1) / ctb_size;
  return out;
}

}  // namespace

bool SkipProfileTierLevel(uint32_t max_sub_layers_minus1, BitReader& reader) {
  if (max_sub_layers_minus1 >= kMaxSubLayers) return false;
  reader.Skip(96);  // general profile, tier and level
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = reader.ReadFlag();
    level_present[i] = reader.ReadFlag();
  }
  if (max_sub_layers_minus1 > 0) reader.Skip(2 * (8 - max_sub_layers_minus1));
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) reader.Skip(88);
    if (level_present[i]) reader.Skip(8);
  }
  return reader.Ok();
}

std::optional<uint32_t> ParseVps(const uint8_t* payload, size_t size) {
  const std::vector<uint8_t> rbsp = ParseRbsp(payload, size);
  BitReader reader(rbsp.data(), rbsp.size());
  const uint32_t id = reader.ReadBits(4);
  if (!reader.Ok()) return std::nullopt;
  return id;
}

std::optional<SpsState> ParseSps(const uint8_t* payload, size_t size) {
  auto parsed = ParseWholeSps(payload, size);
  if (!parsed) return std::nullopt;
  return std::move(parsed->state);
}

std::optional<SpsDecodeFields> ParseSpsDecodeFields(const uint8_t* payload, size_t size) {
  auto parsed = ParseWholeSps(payload, size);
  if (!parsed) return std::nullopt;
  return std::move(parsed->fields);
}

}  // namespace vykrtc::internal
