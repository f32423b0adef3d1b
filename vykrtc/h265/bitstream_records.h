#pragma once
// Plain records filled by the H.265 parameter-set and slice-header parsers.
// Syntax elements carry their ITU-T H.265 names.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vykrtc::internal {

inline constexpr int kMaxShortTermDeltas = 64;

struct ShortTermRefPicSet {
  uint32_t num_negative_pics = 0;
  uint32_t num_positive_pics = 0;
  std::array<int32_t, kMaxShortTermDeltas> delta_poc_s0{};  // negative offsets
  std::array<int32_t, kMaxShortTermDeltas> delta_poc_s1{};  // positive offsets
  std::array<bool, kMaxShortTermDeltas> used_by_curr_pic_s0{};
  std::array<bool, kMaxShortTermDeltas> used_by_curr_pic_s1{};
};

// Six kinds of scaling matrices, each in raster order.
struct HevcScalingLists {
  uint8_t lists4x4[6][16] = {};
  uint8_t lists8x8[6][64] = {};
  uint8_t lists16x16[6][64] = {};
  uint8_t lists32x32[2][64] = {};
  uint8_t dc16x16[6] = {};
  uint8_t dc32x32[2] = {};
};

struct SpsState {
  uint32_t vps_id = 0;
  uint32_t sps_id = 0;
  uint32_t sps_max_sub_layers_minus1 = 0;
  uint32_t chroma_format_idc = 0;
  bool separate_colour_plane_flag = false;
  uint32_t pic_width_in_luma_samples = 0;
  uint32_t pic_height_in_luma_samples = 0;
  uint32_t width = 0;   // after the conformance window
  uint32_t height = 0;  // after the conformance window
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  std::vector<uint32_t> sps_max_dec_pic_buffering_minus1;  // index = sub-layer
  uint32_t log2_min_luma_coding_block_size_minus3 = 0;
  uint32_t log2_diff_max_min_luma_coding_block_size = 0;
  bool sample_adaptive_offset_enabled_flag = false;
  uint32_t num_short_term_ref_pic_sets = 0;
  std::vector<ShortTermRefPicSet> short_term_ref_pic_set;
  bool long_term_ref_pics_present_flag = false;
  uint32_t num_long_term_ref_pics_sps = 0;
  std::vector<bool> used_by_curr_pic_lt_sps_flag;
  bool sps_temporal_mvp_enabled_flag = false;
  bool strong_intra_smoothing_enabled_flag = false;
  bool vui_parameters_present_flag = false;
  uint32_t pic_width_in_ctbs_y = 0;
  uint32_t pic_height_in_ctbs_y = 0;
};

struct PpsState {
  uint32_t pps_id = 0;
  uint32_t sps_id = 0;
  bool dependent_slice_segments_enabled_flag = false;
  bool output_flag_present_flag = false;
  uint32_t num_extra_slice_header_bits = 0;
  bool cabac_init_present_flag = false;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  int32_t init_qp_minus26 = 0;
  bool weighted_pred_flag = false;
  bool weighted_bipred_flag = false;
  bool lists_modification_present_flag = false;
};

struct SpsDecodeFields {
  uint32_t max_dec_pic_buffering_minus1 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t log2_min_luma_transform_block_size_minus2 = 0;
  uint32_t log2_diff_max_min_luma_transform_block_size = 0;
  uint32_t max_transform_hierarchy_depth_inter = 0;
  uint32_t max_transform_hierarchy_depth_intra = 0;
  bool scaling_list_enabled_flag = false;
  bool sps_scaling_list_data_present_flag = false;
  std::optional<HevcScalingLists> scaling_lists;
  bool amp_enabled_flag = false;
  bool pcm_enabled_flag = false;
  uint32_t pcm_sample_bit_depth_luma_minus1 = 0;
  uint32_t pcm_sample_bit_depth_chroma_minus1 = 0;
  uint32_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
  uint32_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
  bool pcm_loop_filter_disabled_flag = false;
  bool strong_intra_smoothing_enabled_flag = false;
};

struct PpsDecodeFields {
  bool sign_data_hiding_enabled_flag = false;
  bool constrained_intra_pred_flag = false;
  bool transform_skip_enabled_flag = false;
  bool cu_qp_delta_enabled_flag = false;
  uint32_t diff_cu_qp_delta_depth = 0;
  int32_t pps_cb_qp_offset = 0;
  int32_t pps_cr_qp_offset = 0;
  bool pps_slice_chroma_qp_offsets_present_flag = false;
  bool transquant_bypass_enabled_flag = false;
  bool tiles_enabled_flag = false;
  bool entropy_coding_sync_enabled_flag = false;
  bool uniform_spacing_flag = false;
  uint32_t num_tile_columns_minus1 = 0;
  uint32_t num_tile_rows_minus1 = 0;
  uint16_t column_width_minus1[19] = {};
  uint16_t row_height_minus1[21] = {};
  bool loop_filter_across_tiles_enabled_flag = false;
  bool pps_loop_filter_across_slices_enabled_flag = false;
  bool deblocking_filter_override_enabled_flag = false;
  bool pps_deblocking_filter_disabled_flag = false;
  int32_t pps_beta_offset_div2 = 0;
  int32_t pps_tc_offset_div2 = 0;
  uint32_t log2_parallel_merge_level_minus2 = 0;
  bool slice_segment_header_extension_present_flag = false;
  bool pps_scaling_list_data_present_flag = false;
  std::optional<HevcScalingLists> scaling_lists;
};

struct SliceHeaderDecodeFields {
  std::optional<uint32_t> slice_type;  // 0 B, 1 P, 2 I
  std::optional<uint32_t> slice_pic_order_cnt_lsb;
  bool short_term_ref_pic_set_sps_flag = false;
  std::optional<uint32_t> st_rps_bits;
  std::optional<uint32_t> num_delta_pocs;
  std::optional<uint32_t> short_term_ref_pic_set_idx;
  uint32_t num_long_term_sps = 0;
  uint32_t num_long_term_pics = 0;
  uint32_t num_long_term_used_by_curr = 0;
  uint32_t num_pic_total_curr = 0;
  bool ref_pic_list_modification_present = false;
  std::optional<ShortTermRefPicSet> slice_rps;
};

}  // namespace vykrtc::internal
