#pragma once
// One fuzz input through every H.265 parser: as a whole access unit, and as
// the payload of each parameter set and slice kind against parameter sets
// found earlier in the same input.

#include <cstddef>
#include <cstdint>

#include "vykrtc/h265/access_unit.h"
#include "vykrtc/h265/h265_parsers.h"

namespace vykrtc::testing {

inline void RunH265ParsersOnce(const uint8_t* data, size_t size) {
  using namespace vykrtc::internal;
  AccessUnitInfo record = ScanAccessUnit(data, size);
  ParameterSetCache cache;
  MergeParameterSets(record, cache);
  CompleteFirstSliceInfo(data, size, record);
  PocState state;
  const PocResult poc = ComputePoc(record, state);
  CollectRequestedReferences(record, poc.poc);
  ReadStreamInfo(data, size, 0, 0);

  ParseVps(data, size);
  const auto sps = ParseSps(data, size);
  ParseSpsDecodeFields(data, size);
  const SpsState fallback_sps = record.sps.value_or(sps.value_or(SpsState{}));
  const auto pps = ParsePps(data, size, fallback_sps);
  ParsePpsDecodeFields(data, size, fallback_sps);
  const PpsState fallback_pps = record.pps.value_or(pps.value_or(PpsState{}));
  const uint8_t type = size > 0 ? static_cast<uint8_t>(data[0] & 0x1F) : 1;
  ParseSliceHeaderDecodeFields(data, size, type, fallback_sps, record.sps_fields ? &*record.sps_fields : nullptr,
                               fallback_pps);
  ParseSlicePocLsb(data, size, type, fallback_sps, fallback_pps);
  ParsePpsIdFromSliceSegment(data, size, type);
  BitReader reader(data, size);
  ParseScalingListData(reader);
}

}  // namespace vykrtc::testing
