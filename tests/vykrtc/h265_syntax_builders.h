#pragma once
// Parameter sets and slice headers written field by field for the parser
// tables. Each builder starts from a small valid stream and lets a case change
// what it needs.

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/vykrtc/bit_writer.h"

namespace vykrtc::testing {

struct SpsSpec {
  uint32_t max_sub_layers_minus1 = 0;
  bool ordering_info_present = true;
  std::vector<uint32_t> max_dec_pic_buffering_minus1 = {4};
  uint32_t width = 64;
  uint32_t height = 64;
  uint32_t chroma_format_idc = 1;
  uint32_t log2_max_poc_lsb_minus4 = 4;
  uint32_t log2_min_cb_minus3 = 0;
  uint32_t log2_diff_max_min_cb = 1;  // CTB 16
  uint32_t log2_min_tb_minus2 = 0;
  uint32_t log2_diff_max_min_tb = 2;
  bool scaling_list_enabled = false;
  // Written after sps_scaling_list_data_present_flag = 1 when set.
  std::function<void(BitWriter&)> scaling_list_data;
  bool sao = false;
  bool pcm = false;
  // st_ref_pic_set bodies, each written by the caller.
  std::vector<std::function<void(BitWriter&, uint32_t idx)>> short_term_sets;
  bool long_term = false;
  std::vector<bool> lt_used_by_curr;
  bool temporal_mvp = false;
  bool strong_intra_smoothing = true;
  bool vui = false;
  std::function<void(BitWriter&)> vui_body;
  size_t cut = 0;  // bytes the test removes from the end
};

inline std::vector<uint8_t> BuildSps(const SpsSpec& s) {
  BitWriter w;
  w.Bits(0, 4).Bits(s.max_sub_layers_minus1, 3).Flag(true);
  w.Zeros(96);  // profile_tier_level general part
  for (uint32_t i = 0; i < s.max_sub_layers_minus1; ++i) w.Flag(false).Flag(false);
  if (s.max_sub_layers_minus1 > 0) w.Zeros(2 * (8 - static_cast<int>(s.max_sub_layers_minus1)));
  w.Ue(0).Ue(s.chroma_format_idc);
  if (s.chroma_format_idc == 3) w.Flag(false);
  w.Ue(s.width).Ue(s.height).Flag(false);  // no conformance window
  w.Ue(0).Ue(0).Ue(s.log2_max_poc_lsb_minus4);
  w.Flag(s.ordering_info_present);
  for (uint32_t value : s.max_dec_pic_buffering_minus1) w.Ue(value).Ue(0).Ue(0);
  w.Ue(s.log2_min_cb_minus3).Ue(s.log2_diff_max_min_cb).Ue(s.log2_min_tb_minus2).Ue(s.log2_diff_max_min_tb);
  w.Ue(1).Ue(1);  // transform hierarchy depths
  w.Flag(s.scaling_list_enabled);
  if (s.scaling_list_enabled) {
    w.Flag(static_cast<bool>(s.scaling_list_data));
    if (s.scaling_list_data) s.scaling_list_data(w);
  }
  w.Flag(false).Flag(s.sao).Flag(s.pcm);
  if (s.pcm) w.Bits(7, 4).Bits(7, 4).Ue(0).Ue(0).Flag(true);
  w.Ue(s.short_term_sets.size());
  for (uint32_t i = 0; i < s.short_term_sets.size(); ++i) s.short_term_sets[i](w, i);
  w.Flag(s.long_term);
  if (s.long_term) {
    w.Ue(s.lt_used_by_curr.size());
    for (bool used : s.lt_used_by_curr) w.Bits(0, static_cast<int>(s.log2_max_poc_lsb_minus4 + 4)).Flag(used);
  }
  w.Flag(s.temporal_mvp).Flag(s.strong_intra_smoothing);
  w.Flag(s.vui);
  if (s.vui && s.vui_body) s.vui_body(w);
  w.Flag(false);  // no extension
  w.TrailingBits();
  return w.Payload();
}

// A short-term set coded without prediction.
inline std::function<void(BitWriter&, uint32_t)> ExplicitSet(std::vector<std::pair<uint32_t, bool>> negatives,
                                                             std::vector<std::pair<uint32_t, bool>> positives = {}) {
  return [negatives, positives](BitWriter& w, uint32_t idx) {
    if (idx != 0) w.Flag(false);
    w.Ue(negatives.size()).Ue(positives.size());
    for (auto [delta_minus1, used] : negatives) w.Ue(delta_minus1).Flag(used);
    for (auto [delta_minus1, used] : positives) w.Ue(delta_minus1).Flag(used);
  };
}

struct PpsSpec {
  bool dependent_slices = false;
  bool output_flag_present = false;
  uint32_t extra_bits = 0;
  bool cu_qp_delta = false;
  bool tiles = false;
  uint32_t tile_columns_minus1 = 0;
  uint32_t tile_rows_minus1 = 0;
  bool uniform = true;
  std::vector<uint32_t> column_widths_minus1;
  std::vector<uint32_t> row_heights_minus1;
  bool deblocking_control = false;
  bool deblocking_disabled = false;
  int32_t beta = 0;
  int32_t tc = 0;
  bool lists_modification = false;
  bool extension = false;
};

inline std::vector<uint8_t> BuildPps(const PpsSpec& p) {
  BitWriter w;
  w.Ue(0).Ue(0).Flag(p.dependent_slices).Flag(p.output_flag_present).Bits(p.extra_bits, 3);
  w.Flag(true).Flag(false).Ue(0).Ue(0).Se(0);  // sign hiding on, cabac init, refs, qp
  w.Flag(false).Flag(false).Flag(p.cu_qp_delta);
  if (p.cu_qp_delta) w.Ue(1);
  w.Se(-2).Se(3).Flag(false);
  w.Flag(false).Flag(false);  // weighted prediction
  w.Flag(false).Flag(p.tiles).Flag(false);
  if (p.tiles) {
    w.Ue(p.tile_columns_minus1).Ue(p.tile_rows_minus1).Flag(p.uniform);
    if (!p.uniform) {
      for (uint32_t v : p.column_widths_minus1) w.Ue(v);
      for (uint32_t v : p.row_heights_minus1) w.Ue(v);
    }
    w.Flag(true);
  }
  w.Flag(true).Flag(p.deblocking_control);
  if (p.deblocking_control) {
    w.Flag(false).Flag(p.deblocking_disabled);
    if (!p.deblocking_disabled) w.Se(p.beta).Se(p.tc);
  }
  w.Flag(false).Flag(p.lists_modification).Ue(0).Flag(false).Flag(p.extension);
  w.TrailingBits();
  return w.Payload();
}

// A whole NAL unit (two header bytes, then the payload).
inline std::vector<uint8_t> Nal(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(type << 1), 1};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out;
  for (const auto& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

}  // namespace vykrtc::testing
