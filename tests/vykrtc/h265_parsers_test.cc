#include <gtest/gtest.h>

#include <cstring>

#include "tests/vykrtc/h265_syntax_builders.h"
#include "vykrtc/h265/h265_parsers.h"

namespace vykrtc::internal {
namespace {

using testing::BitWriter;
using testing::BuildPps;
using testing::BuildSps;
using testing::ExplicitSet;
using testing::PpsSpec;
using testing::SpsSpec;

std::optional<SpsState> Sps(const SpsSpec& spec, size_t cut = 0) {
  const auto payload = BuildSps(spec);
  return ParseSps(payload.data(), payload.size() - cut);
}

std::optional<SpsDecodeFields> SpsFields(const SpsSpec& spec, size_t cut = 0) {
  const auto payload = BuildSps(spec);
  return ParseSpsDecodeFields(payload.data(), payload.size() - cut);
}

TEST(H265SpsParser, ReadsTheWholeSequenceParameterSet) {
  SpsSpec spec;
  spec.width = 720;
  spec.height = 1280;
  spec.sao = true;
  spec.temporal_mvp = true;
  spec.short_term_sets = {ExplicitSet({{0, true}}), ExplicitSet({{0, true}, {1, false}})};
  spec.long_term = true;
  spec.lt_used_by_curr = {true, false};
  spec.vui = true;
  spec.vui_body = [](BitWriter& w) {
    w.Flag(true).Bits(1, 8);         // aspect ratio idc 1
    w.Flag(false);                   // overscan
    w.Flag(true).Bits(5, 3).Flag(false).Flag(true).Bits(1, 8).Bits(1, 8).Bits(1, 8);
    w.Flag(false).Zeros(3).Flag(false);
    w.Flag(true).Bits(1, 32).Bits(30, 32).Flag(false);  // timing
    w.Flag(true);                                        // HRD
    w.Flag(true).Flag(false).Flag(false).Bits(0, 4).Bits(0, 4).Bits(23, 5).Bits(23, 5).Bits(23, 5);
    w.Flag(true).Ue(0).Ue(0).Ue(0).Ue(0).Flag(false);  // one sub-layer, one CPB
    w.Flag(false);                                      // no bitstream restriction
  };
  const auto sps = Sps(spec);
  ASSERT_TRUE(sps.has_value());
  EXPECT_EQ(sps->width, 720u);
  EXPECT_EQ(sps->height, 1280u);
  EXPECT_EQ(sps->pic_width_in_ctbs_y, 45u);
  EXPECT_EQ(sps->pic_height_in_ctbs_y, 80u);
  ASSERT_EQ(sps->short_term_ref_pic_set.size(), 2u);
  EXPECT_EQ(sps->short_term_ref_pic_set[1].num_negative_pics, 2u);
  EXPECT_EQ(sps->short_term_ref_pic_set[1].delta_poc_s0[1], -3);
  EXPECT_FALSE(sps->short_term_ref_pic_set[1].used_by_curr_pic_s0[1]);
  EXPECT_EQ(sps->used_by_curr_pic_lt_sps_flag, (std::vector<bool>{true, false}));
  EXPECT_TRUE(sps->sps_temporal_mvp_enabled_flag);
  EXPECT_TRUE(sps->strong_intra_smoothing_enabled_flag);
  EXPECT_TRUE(sps->vui_parameters_present_flag);
  const auto fields = SpsFields(spec);
  ASSERT_TRUE(fields.has_value());
  EXPECT_TRUE(fields->strong_intra_smoothing_enabled_flag);
}

TEST(H265SpsParser, CasesTable) {
  struct Case {
    const char* name;
    std::function<void(SpsSpec&)> edit;
    bool available;
    std::function<void(const SpsState&, const SpsDecodeFields&)> check;
  };
  const Case cases[] = {
      {"zero height", [](SpsSpec& s) { s.height = 0; }, false, nullptr},
      {"transform block above the CTB", [](SpsSpec& s) { s.log2_min_tb_minus2 = 3; }, false, nullptr},
      {"cut off inside the VUI",
       [](SpsSpec& s) {
         s.vui = true;
         s.vui_body = [](BitWriter& w) {
           w.Zeros(4).Zeros(4).Flag(true).Bits(1, 32).Bits(30, 32).Flag(false).Flag(false).Flag(false);
         };
         s.cut = 6;
       },
       false, nullptr},
      {"VUI flag set but no VUI", [](SpsSpec& s) { s.vui = true; }, false, nullptr},
      {"strong intra smoothing off", [](SpsSpec& s) { s.strong_intra_smoothing = false; }, true,
       [](const SpsState& sps, const SpsDecodeFields& f) {
         EXPECT_FALSE(sps.strong_intra_smoothing_enabled_flag);
         EXPECT_FALSE(f.strong_intra_smoothing_enabled_flag);
       }},
      {"three sub-layers, one ordering entry",
       [](SpsSpec& s) {
         s.max_sub_layers_minus1 = 2;
         s.ordering_info_present = false;
         s.max_dec_pic_buffering_minus1 = {3};
       },
       true,
       [](const SpsState& sps, const SpsDecodeFields& f) {
         EXPECT_EQ(f.max_dec_pic_buffering_minus1, 3u);
         EXPECT_EQ(sps.sps_max_dec_pic_buffering_minus1, (std::vector<uint32_t>{3, 3, 3}));
       }},
      {"scaling lists enabled without data", [](SpsSpec& s) { s.scaling_list_enabled = true; }, true,
       [](const SpsState&, const SpsDecodeFields& f) {
         EXPECT_TRUE(f.scaling_list_enabled_flag);
         EXPECT_FALSE(f.sps_scaling_list_data_present_flag);
         EXPECT_FALSE(f.scaling_lists.has_value());
       }},
      {"PCM fields", [](SpsSpec& s) { s.pcm = true; }, true,
       [](const SpsState&, const SpsDecodeFields& f) {
         EXPECT_TRUE(f.pcm_enabled_flag);
         EXPECT_EQ(f.pcm_sample_bit_depth_luma_minus1, 7u);
         EXPECT_TRUE(f.pcm_loop_filter_disabled_flag);
       }},
      {"too many negative pictures for the buffer",
       [](SpsSpec& s) { s.short_term_sets = {ExplicitSet({{0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}})}; },
       false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpsSpec spec;
    c.edit(spec);
    const auto sps = Sps(spec, spec.cut);
    const auto fields = SpsFields(spec, spec.cut);
    EXPECT_EQ(sps.has_value(), c.available);
    EXPECT_EQ(fields.has_value(), c.available);
    if (sps && fields && c.check) c.check(*sps, *fields);
  }
}

TEST(H265SpsParser, InterPredictedShortTermSet) {
  SpsSpec spec;
  spec.short_term_sets = {ExplicitSet({{0, true}, {1, true}}), [](BitWriter& w, uint32_t) {
                            // Predicted from set 0 with deltaRps -1: every entry used.
                            w.Flag(true).Flag(true).Ue(0);
                            w.Flag(true).Flag(true).Flag(true);
                          }};
  const auto sps = Sps(spec);
  ASSERT_TRUE(sps.has_value());
  const ShortTermRefPicSet& set = sps->short_term_ref_pic_set[1];
  ASSERT_EQ(set.num_negative_pics, 3u);
  EXPECT_EQ(set.delta_poc_s0[0], -1);
  EXPECT_EQ(set.delta_poc_s0[1], -2);
  EXPECT_EQ(set.delta_poc_s0[2], -4);
  EXPECT_EQ(set.num_positive_pics, 0u);
}

// scaling_list_data() with every matrix predicted from its default, except
// the one `custom` writes.
std::function<void(BitWriter&)> ScalingData(int custom_size, int custom_matrix,
                                            std::function<void(BitWriter&)> custom) {
  return [=](BitWriter& w) {
    for (int size_id = 0; size_id < 4; ++size_id) {
      for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
        if (size_id == custom_size && matrix_id == custom_matrix) {
          custom(w);
        } else {
          w.Flag(false).Ue(0);
        }
      }
    }
  };
}

std::optional<HevcScalingLists> Lists(std::function<void(BitWriter&)> data) {
  BitWriter w;
  data(w);
  w.TrailingBits();
  BitReader reader(w.Rbsp().data(), w.Rbsp().size());
  return ParseScalingListData(reader);
}

TEST(H265ScalingLists, CasesTable) {
  // Coded 4x4 values 1..16 land on the raster positions of the diagonal scan.
  auto coded_4x4 = Lists(ScalingData(0, 0, [](BitWriter& w) {
    w.Flag(true);
    for (int i = 0; i < 16; ++i) w.Se(1 - (i == 0 ? 8 : 0));
  }));
  ASSERT_TRUE(coded_4x4.has_value());
  const uint8_t expected[16] = {1, 3, 6, 10, 2, 5, 9, 13, 4, 8, 12, 15, 7, 11, 14, 16};
  EXPECT_EQ(0, std::memcmp(coded_4x4->lists4x4[0], expected, 16));

  auto defaults = Lists(ScalingData(-1, -1, nullptr));
  ASSERT_TRUE(defaults.has_value());
  const uint8_t intra_first_row[8] = {16, 16, 16, 16, 17, 18, 21, 24};
  const uint8_t intra_last_row[8] = {24, 25, 29, 36, 47, 65, 88, 115};
  const uint8_t inter_last_row[8] = {24, 25, 28, 33, 41, 54, 71, 91};
  EXPECT_EQ(0, std::memcmp(defaults->lists8x8[0], intra_first_row, 8));
  EXPECT_EQ(0, std::memcmp(defaults->lists8x8[0] + 56, intra_last_row, 8));
  EXPECT_EQ(0, std::memcmp(defaults->lists32x32[1] + 56, inter_last_row, 8));
  EXPECT_EQ(defaults->dc16x16[2], 16);

  auto dc_zero = Lists(ScalingData(2, 1, [](BitWriter& w) {
    w.Flag(true).Se(-8);
    for (int i = 0; i < 64; ++i) w.Se(0);
  }));
  ASSERT_TRUE(dc_zero.has_value());
  EXPECT_EQ(dc_zero->dc16x16[1], 0);
  EXPECT_EQ(dc_zero->lists16x16[1][0], 0);

  auto copied = Lists(ScalingData(1, 2, [](BitWriter& w) { w.Flag(false).Ue(2); }));
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(0, std::memcmp(copied->lists8x8[2], copied->lists8x8[0], 64));

  EXPECT_FALSE(Lists(ScalingData(1, 1, [](BitWriter& w) { w.Flag(false).Ue(2); })).has_value());
  EXPECT_FALSE(Lists(ScalingData(0, 0, [](BitWriter& w) { w.Flag(true).Se(128); })).has_value());
  EXPECT_FALSE(Lists([](BitWriter& w) { w.Flag(false).Ue(0); }).has_value());  // cut short
}

TEST(H265PpsParser, CasesTable) {
  SpsSpec wide;
  wide.width = 320;  // 20 CTBs of 16
  const auto sps = Sps(wide);
  ASSERT_TRUE(sps.has_value());
  SpsSpec very_wide;
  very_wide.width = 16 * 40;
  const auto wide_sps = Sps(very_wide);
  ASSERT_TRUE(wide_sps.has_value());

  struct Case {
    const char* name;
    PpsSpec spec;
    const SpsState* sps;
    bool available;
    std::function<void(const PpsState&, const PpsDecodeFields&)> check;
  };
  PpsSpec three_columns;
  three_columns.tiles = true;
  three_columns.uniform = false;
  three_columns.tile_columns_minus1 = 2;
  three_columns.column_widths_minus1 = {4, 5};
  PpsSpec many_columns = three_columns;
  many_columns.tile_columns_minus1 = 24;
  many_columns.column_widths_minus1.assign(24, 0);
  many_columns.column_widths_minus1[3] = 2;
  PpsSpec too_many_columns = three_columns;
  too_many_columns.tile_columns_minus1 = 20;
  too_many_columns.column_widths_minus1.assign(20, 0);
  PpsSpec extension;
  extension.extension = true;
  PpsSpec deblocking;
  deblocking.deblocking_control = true;
  deblocking.beta = -3;
  deblocking.tc = 2;
  deblocking.cu_qp_delta = true;
  deblocking.lists_modification = true;
  deblocking.extra_bits = 2;

  const Case cases[] = {
      {"explicit tile columns", three_columns, &*sps, true,
       [](const PpsState&, const PpsDecodeFields& f) {
         EXPECT_EQ(f.num_tile_columns_minus1, 2u);
         EXPECT_EQ(f.column_width_minus1[0], 4);
         EXPECT_EQ(f.column_width_minus1[1], 5);
         EXPECT_EQ(f.column_width_minus1[2], 8);
         EXPECT_EQ(f.row_height_minus1[0], 3);  // one row: the whole 4-CTB height
       }},
      {"25 columns keep the first 19", many_columns, &*wide_sps, true,
       [](const PpsState&, const PpsDecodeFields& f) {
         EXPECT_EQ(f.column_width_minus1[3], 2);
         EXPECT_EQ(f.column_width_minus1[18], 0);
       }},
      {"more columns than CTBs", too_many_columns, &*sps, false, nullptr},
      {"extension present", extension, &*sps, false, nullptr},
      {"deblocking and QP fields", deblocking, &*sps, true,
       [](const PpsState& pps, const PpsDecodeFields& f) {
         EXPECT_EQ(f.pps_beta_offset_div2, -3);
         EXPECT_EQ(f.pps_tc_offset_div2, 2);
         EXPECT_EQ(f.diff_cu_qp_delta_depth, 1u);
         EXPECT_EQ(f.pps_cb_qp_offset, -2);
         EXPECT_EQ(f.pps_cr_qp_offset, 3);
         EXPECT_TRUE(f.sign_data_hiding_enabled_flag);
         EXPECT_TRUE(pps.lists_modification_present_flag);
         EXPECT_EQ(pps.num_extra_slice_header_bits, 2u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto payload = BuildPps(c.spec);
    const auto pps = ParsePps(payload.data(), payload.size(), *c.sps);
    const auto fields = ParsePpsDecodeFields(payload.data(), payload.size(), *c.sps);
    EXPECT_EQ(pps.has_value(), c.available);
    EXPECT_EQ(fields.has_value(), c.available);
    if (pps && fields && c.check) c.check(*pps, *fields);
  }
}

}  // namespace
}  // namespace vykrtc::internal
