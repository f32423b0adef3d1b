#pragma once
// What the decoder learns from one access unit before decoding it: the
// parameter sets it carries, its slice segments, the picture order count and
// the reference pictures it asks for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vykrtc/h265/bitstream_records.h"

namespace vykrtc::internal {

struct SliceSegmentEntry {
  uint32_t offset = 0;  // first NAL unit header byte
  uint32_t size = 0;    // header included
  bool first_slice_segment_in_pic = false;
  std::optional<uint32_t> pps_id;
  std::optional<uint32_t> poc_lsb;
  uint8_t nal_unit_type = 0;
};

struct AccessUnitInfo {
  std::optional<uint32_t> vps_id;
  std::optional<SpsState> sps;
  std::optional<SpsDecodeFields> sps_fields;
  std::optional<PpsState> pps;
  std::optional<PpsDecodeFields> pps_fields;
  std::optional<SliceHeaderDecodeFields> slice_header;
  std::optional<uint32_t> slice_pps_id;
  std::optional<uint32_t> poc_lsb;
  std::optional<uint8_t> first_slice_nal_type;
  int32_t slice_count = 0;
  std::vector<SliceSegmentEntry> slices;

  bool Irap() const;
  bool Idr() const;
};

// The most recent VPS, SPS and PPS seen by one decoder.
struct ParameterSetCache {
  std::optional<uint32_t> vps_id;
  std::optional<SpsState> sps;
  std::optional<SpsDecodeFields> sps_fields;
  std::optional<PpsState> pps;
  std::optional<PpsDecodeFields> pps_fields;
};

struct PocState {
  bool valid = false;
  int32_t previous_lsb = 0;
  int32_t previous_msb = 0;
  int32_t last_poc = 0;
};

struct PocResult {
  int32_t poc = 0;
  int32_t lsb = 0;
  bool from_lsb = false;
};

struct RequestedReferences {
  std::vector<int32_t> pocs;
  int32_t num_before = 0;
  int32_t num_after = 0;
  int32_t num_long_term = 0;
  int32_t num_total = 0;
};

struct H265StreamInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t coded_width = 0;
  int32_t coded_height = 0;
  bool main10 = false;
  friend bool operator==(const H265StreamInfo&, const H265StreamInfo&) = default;
};

AccessUnitInfo ScanAccessUnit(const uint8_t* data, size_t size);
void MergeParameterSets(AccessUnitInfo& record, ParameterSetCache& cache);
void CompleteFirstSliceInfo(const uint8_t* data, size_t size, AccessUnitInfo& record);

// An IRAP picture must have cleared the state before this is called.
PocResult ComputePoc(const AccessUnitInfo& record, const PocState& state);
// After the picture was decoded.
void UpdatePocState(const PocResult& result, PocState& state);

RequestedReferences CollectRequestedReferences(const AccessUnitInfo& record, int32_t poc);

// From the first SPS that parses, else from the encoded size (0 when unknown).
std::optional<H265StreamInfo> ReadStreamInfo(const uint8_t* data, size_t size,
                                             uint32_t encoded_width, uint32_t encoded_height);

}  // namespace vykrtc::internal
