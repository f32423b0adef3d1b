#include <gtest/gtest.h>

#include "tests/vykrtc/h265_syntax_builders.h"
#include "vykrtc/h265/access_unit.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {
namespace {

using testing::AnnexB;
using testing::BitWriter;
using testing::Nal;

std::vector<uint8_t> DefaultSps(uint32_t width = 64) {
  testing::SpsSpec spec;
  spec.width = width;
  spec.short_term_sets = {testing::ExplicitSet({{0, true}})};
  return Nal(kNalSps, testing::BuildSps(spec));
}
std::vector<uint8_t> DefaultPps() { return Nal(kNalPps, testing::BuildPps({})); }

std::vector<uint8_t> Slice(uint8_t type, uint32_t lsb) {
  BitWriter w;
  w.Flag(true);
  if (IsIrapNalUnit(type)) w.Flag(false);
  w.Ue(0);
  if (IsIdrNalUnit(type)) {
    w.Ue(2);
  } else {
    w.Ue(IsIrapNalUnit(type) ? 2 : 1).Bits(lsb, 8).Flag(true);  // SPS set 0
    if (!IsIrapNalUnit(type)) w.Flag(false);                       // no override
  }
  w.TrailingBits();
  return Nal(type, w.Payload());
}

std::vector<uint8_t> Sei() { return Nal(kNalPrefixSei, {0x05, 0x01, 0x80, 0x80}); }
std::vector<uint8_t> Aud() { return Nal(kNalAud, {0x50}); }

TEST(H265AccessUnit, NonVclUnitsAreNotSlices) {
  const auto au = AnnexB({Aud(), Sei(), DefaultSps(), DefaultPps(), Slice(kNalIdrWRadl, 0)});
  const AccessUnitInfo record = ScanAccessUnit(au.data(), au.size());
  EXPECT_EQ(record.slice_count, 1);
  ASSERT_EQ(record.slices.size(), 1u);
  EXPECT_EQ(record.first_slice_nal_type, kNalIdrWRadl);
  EXPECT_TRUE(record.Irap());
  EXPECT_TRUE(record.Idr());
  EXPECT_EQ(record.poc_lsb, 0u);
  ASSERT_TRUE(record.slice_header.has_value());
  EXPECT_EQ(record.slice_header->slice_type, 2u);
}

TEST(H265AccessUnit, ParameterSetsAndCache) {
  ParameterSetCache cache;
  // Two SPS: only the first that parses counts.
  const auto first = AnnexB({DefaultSps(64), DefaultSps(128), DefaultPps(), Slice(kNalIdrWRadl, 0)});
  AccessUnitInfo record = ScanAccessUnit(first.data(), first.size());
  ASSERT_TRUE(record.sps.has_value());
  EXPECT_EQ(record.sps->width, 64u);
  MergeParameterSets(record, cache);

  // A PPS without an SPS in the same unit is not parsed; the cached one is used.
  const auto second = AnnexB({DefaultPps(), Slice(1, 1)});
  AccessUnitInfo delta = ScanAccessUnit(second.data(), second.size());
  EXPECT_FALSE(delta.pps.has_value());
  EXPECT_FALSE(delta.slice_header.has_value());
  MergeParameterSets(delta, cache);
  ASSERT_TRUE(delta.pps.has_value());
  CompleteFirstSliceInfo(second.data(), second.size(), delta);
  EXPECT_EQ(delta.poc_lsb, 1u);
  ASSERT_TRUE(delta.slice_header.has_value());
  EXPECT_EQ(delta.slice_header->slice_type, 1u);
}

TEST(H265AccessUnit, PocTable) {
  const auto params = AnnexB({DefaultSps(), DefaultPps()});
  ParameterSetCache cache;
  AccessUnitInfo seed = ScanAccessUnit(params.data(), params.size());
  MergeParameterSets(seed, cache);
  auto record_for = [&](uint8_t type, std::optional<uint32_t> lsb) {
    const auto au = AnnexB({Slice(type, lsb.value_or(0))});
    AccessUnitInfo r = ScanAccessUnit(au.data(), au.size());
    MergeParameterSets(r, cache);
    CompleteFirstSliceInfo(au.data(), au.size(), r);
    if (!lsb) r.poc_lsb.reset();
    return r;
  };
  struct Case {
    const char* name;
    PocState state;
    uint8_t type;
    std::optional<uint32_t> lsb;
    int32_t poc;
    bool from_lsb;
  };
  const Case cases[] = {
      {"IDR is zero", {true, 40, 256, 300}, kNalIdrWRadl, 0, 0, true},
      {"LSB wraps forward", {true, 250, 0, 250}, 1, 3, 259, true},
      {"LSB steps back across the wrap", {true, 3, 256, 259}, 1, 250, 250, true},
      {"plain step", {true, 4, 0, 4}, 1, 5, 5, true},
      {"CRA takes its LSB", {}, 21, 17, 17, true},
      {"no LSB continues from the last POC", {true, 4, 0, 9}, 1, std::nullopt, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessUnitInfo record = record_for(c.type, c.lsb);
    const PocResult result = ComputePoc(record, c.state);
    EXPECT_EQ(result.poc, c.poc);
    EXPECT_EQ(result.from_lsb, c.from_lsb);
    PocState after = c.state;
    UpdatePocState(result, after);
    EXPECT_EQ(after.last_poc, c.poc);
    if (!c.from_lsb) {
      EXPECT_EQ(after.previous_lsb, c.state.previous_lsb);
    }
  }
}

TEST(H265AccessUnit, RequestedReferencesFollowTheSliceSet) {
  const auto au = AnnexB({DefaultSps(), DefaultPps(), Slice(1, 6)});
  const AccessUnitInfo record = ScanAccessUnit(au.data(), au.size());
  const RequestedReferences refs = CollectRequestedReferences(record, 6);
  EXPECT_EQ(refs.pocs, (std::vector<int32_t>{5}));
  EXPECT_EQ(refs.num_before, 1);
  EXPECT_EQ(refs.num_total, 1);

  const auto idr = AnnexB({DefaultSps(), DefaultPps(), Slice(kNalIdrWRadl, 0)});
  const AccessUnitInfo key = ScanAccessUnit(idr.data(), idr.size());
  EXPECT_TRUE(CollectRequestedReferences(key, 0).pocs.empty());
}

TEST(H265AccessUnit, StreamInfoFromSpsOrEncodedSize) {
  const auto au = AnnexB({DefaultSps(72), DefaultPps(), Slice(kNalIdrWRadl, 0)});
  const auto info = ReadStreamInfo(au.data(), au.size(), 0, 0);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 72);
  EXPECT_EQ(info->coded_width, 80);  // five 16-pixel CTBs
  EXPECT_EQ(info->height, 64);
  const auto delta = AnnexB({Slice(1, 1)});
  EXPECT_FALSE(ReadStreamInfo(delta.data(), delta.size(), 0, 0).has_value());
  const auto sized = ReadStreamInfo(delta.data(), delta.size(), 720, 1280);
  ASSERT_TRUE(sized.has_value());
  EXPECT_EQ(sized->coded_height, 1280);
}

}  // namespace
}  // namespace vykrtc::internal
