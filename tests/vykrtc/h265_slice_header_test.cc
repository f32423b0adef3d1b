#include <gtest/gtest.h>

#include "tests/vykrtc/h265_syntax_builders.h"
#include "vykrtc/h265/h265_parsers.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {
namespace {

using testing::BitWriter;
using testing::ExplicitSet;
using testing::SpsSpec;

struct Streams {
  SpsState sps;
  SpsDecodeFields fields;
  PpsState pps;
};

Streams Make(const SpsSpec& spec, const testing::PpsSpec& pps_spec = {}) {
  const auto sps_payload = testing::BuildSps(spec);
  Streams s;
  s.sps = *ParseSps(sps_payload.data(), sps_payload.size());
  s.fields = *ParseSpsDecodeFields(sps_payload.data(), sps_payload.size());
  const auto pps_payload = testing::BuildPps(pps_spec);
  s.pps = *ParsePps(pps_payload.data(), pps_payload.size(), s.sps);
  return s;
}

std::optional<SliceHeaderDecodeFields> Header(const Streams& s, uint8_t type, const BitWriter& w) {
  const auto payload = w.Payload();
  return ParseSliceHeaderDecodeFields(payload.data(), payload.size(), type, s.sps, &s.fields, s.pps);
}

TEST(H265SliceHeader, IdrSliceGivesTypeAndZeroLsb) {
  const Streams s = Make(SpsSpec{});
  BitWriter w;
  w.Flag(true).Flag(false).Ue(0).Ue(2).TrailingBits();  // first, no_output, pps 0, I
  const auto header = Header(s, kNalIdrWRadl, w);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->slice_type, 2u);
  EXPECT_EQ(header->slice_pic_order_cnt_lsb, 0u);
  EXPECT_TRUE(header->short_term_ref_pic_set_sps_flag);
  const auto payload = w.Payload();
  EXPECT_EQ(ParseSlicePocLsb(payload.data(), payload.size(), kNalIdrWRadl, s.sps, s.pps), 0u);
}

TEST(H265SliceHeader, DependentSegmentHasNoTypeAndNoPoc) {
  testing::PpsSpec pps;
  pps.dependent_slices = true;
  const Streams s = Make(SpsSpec{}, pps);
  BitWriter w;
  w.Flag(false).Ue(0).Flag(true).Bits(3, 4).TrailingBits();  // 16 CTBs: 4 address bits
  const auto header = Header(s, 1, w);
  ASSERT_TRUE(header.has_value());
  EXPECT_FALSE(header->slice_type.has_value());
  EXPECT_TRUE(header->short_term_ref_pic_set_sps_flag);
  const auto payload = w.Payload();
  EXPECT_FALSE(ParseSlicePocLsb(payload.data(), payload.size(), 1, s.sps, s.pps).has_value());
}

TEST(H265SliceHeader, PSliceCasesTable) {
  SpsSpec with_set;
  with_set.sao = true;
  with_set.short_term_sets = {ExplicitSet({{0, true}, {0, true}})};
  SpsSpec long_term = with_set;
  long_term.long_term = true;
  long_term.lt_used_by_curr = {true};
  struct Case {
    const char* name;
    SpsSpec sps;
    std::function<void(BitWriter&)> write;  // after slice_type
    bool available;
    std::function<void(const SliceHeaderDecodeFields&)> check;
  };
  const Case cases[] = {
      {"one SPS set: index present without bits", with_set,
       [](BitWriter& w) {
         w.Bits(7, 8).Flag(true);   // lsb 7, SPS set
         w.Flag(true).Flag(true);   // SAO luma and chroma
         w.Flag(true).Ue(1);        // override: two references
       },
       true,
       [](const SliceHeaderDecodeFields& h) {
         EXPECT_EQ(h.slice_pic_order_cnt_lsb, 7u);
         EXPECT_EQ(h.short_term_ref_pic_set_idx, 0u);
         EXPECT_EQ(h.num_pic_total_curr, 2u);
         EXPECT_FALSE(h.st_rps_bits.has_value());
       }},
      {"slice codes its own set", with_set,
       [](BitWriter& w) {
         w.Bits(9, 8).Flag(false);
         w.Flag(false).Ue(1).Ue(1).Ue(0).Flag(true).Ue(2).Flag(false);  // not predicted; one neg, one pos
         w.Flag(false).Flag(false).Flag(false);
       },
       true,
       [](const SliceHeaderDecodeFields& h) {
         ASSERT_TRUE(h.slice_rps.has_value());
         EXPECT_EQ(h.num_delta_pocs, 2u);
         EXPECT_EQ(h.st_rps_bits, 13u);  // flag, ue(1)=3, ue(1)=3, ue(0)=1, flag, ue(2)=3, flag
         EXPECT_EQ(h.slice_rps->delta_poc_s1[0], 3);
         EXPECT_EQ(h.num_pic_total_curr, 1u);
       }},
      {"fifteen active references", with_set,
       [](BitWriter& w) { w.Bits(1, 8).Flag(true).Flag(false).Flag(false).Flag(true).Ue(15); }, false,
       nullptr},
      {"33 long-term pictures", long_term,
       [](BitWriter& w) { w.Bits(1, 8).Flag(true).Ue(0).Ue(33); }, false, nullptr},
      {"long-term picture counted", long_term,
       [](BitWriter& w) {
         w.Bits(1, 8).Flag(true).Ue(1).Ue(0).Flag(false);  // one from the SPS, no msb
         w.Flag(false).Flag(false).Flag(false);
       },
       true,
       [](const SliceHeaderDecodeFields& h) {
         EXPECT_EQ(h.num_long_term_used_by_curr, 1u);
         EXPECT_EQ(h.num_pic_total_curr, 3u);
       }},
      {"cut inside the long-term loop", long_term,
       [](BitWriter& w) { w.Bits(1, 8).Flag(true).Ue(0).Ue(2).Bits(0, 8); }, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Streams s = Make(c.sps);
    BitWriter w;
    w.Flag(true).Ue(0).Ue(1);  // first slice, pps 0, P
    c.write(w);
    if (c.available) w.TrailingBits();
    const auto header = Header(s, 1, w);
    EXPECT_EQ(header.has_value(), c.available);
    if (header && c.check) c.check(*header);
  }
}

TEST(H265NalUnits, FindsUnitsAndRemovesEmulationPrevention) {
  const std::vector<uint8_t> stream = {0, 0, 0, 1, 0x40, 1, 5, 0, 0, 1, 0x42, 1, 0, 0, 3, 1, 0};
  const auto units = FindNaluIndices(stream.data(), stream.size());
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].payload_offset, 4u);
  EXPECT_EQ(units[0].size, 3u);
  EXPECT_EQ(units[1].size, 7u);
  const auto rbsp = ParseRbsp(stream.data() + 11, 6);
  EXPECT_EQ(rbsp, (std::vector<uint8_t>{1, 0, 0, 1, 0}));
  EXPECT_TRUE(FindNaluIndices(stream.data(), 2).empty());
}

}  // namespace
}  // namespace vykrtc::internal
