#pragma once
// Parsers of H.265 parameter sets and slice segment headers. Each takes one
// NAL unit payload (the bytes after the two-byte NAL unit header, emulation
// prevention still present), keeps no state and returns an empty optional on
// any failure, never a partly filled record. No parser reads outside its input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vykrtc/h265/bit_reader.h"
#include "vykrtc/h265/bitstream_records.h"

namespace vykrtc::internal {

std::optional<uint32_t> ParseVps(const uint8_t* payload, size_t size);
// The whole SPS, VUI and range extension included.
std::optional<SpsState> ParseSps(const uint8_t* payload, size_t size);
std::optional<SpsDecodeFields> ParseSpsDecodeFields(const uint8_t* payload, size_t size);
std::optional<PpsState> ParsePps(const uint8_t* payload, size_t size, const SpsState& sps);
std::optional<PpsDecodeFields> ParsePpsDecodeFields(const uint8_t* payload, size_t size,
                                                    const SpsState& sps);

// first_slice_segment_in_pic_flag: empty for an empty payload.
std::optional<bool> IsFirstSliceSegmentInPic(const uint8_t* payload, size_t size);
std::optional<uint32_t> ParsePpsIdFromSliceSegment(const uint8_t* payload, size_t size,
                                                   uint8_t nal_unit_type);
std::optional<SliceHeaderDecodeFields> ParseSliceHeaderDecodeFields(
    const uint8_t* payload, size_t size, uint8_t nal_unit_type, const SpsState& sps,
    const SpsDecodeFields* sps_fields, const PpsState& pps);
std::optional<uint32_t> ParseSlicePocLsb(const uint8_t* payload, size_t size,
                                         uint8_t nal_unit_type, const SpsState& sps,
                                         const PpsState& pps);
std::optional<ShortTermRefPicSet> SelectShortTermRefPicSet(
    const std::optional<SliceHeaderDecodeFields>& slice_fields, const std::optional<SpsState>& sps);

// Shared routines.
bool SkipProfileTierLevel(uint32_t max_sub_layers_minus1, BitReader& reader);
std::optional<HevcScalingLists> ParseScalingListData(BitReader& reader);
void FillDefaultScalingLists(HevcScalingLists& lists);
// st_ref_pic_set(st_rps_idx) against the sets parsed before it.
std::optional<ShortTermRefPicSet> ParseShortTermRefPicSet(
    BitReader& reader, uint32_t st_rps_idx, uint32_t num_short_term_ref_pic_sets,
    const std::vector<ShortTermRefPicSet>& sets, uint32_t max_dec_pic_buffering_minus1);

// Raster position of coded position i in the up-right diagonal scan.
const uint8_t* DiagonalScan4x4();
const uint8_t* DiagonalScan8x8();

}  // namespace vykrtc::internal
