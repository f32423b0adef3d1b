#include "vykrtc/h265/slice_threads.h"

#include <algorithm>

#include "vykrtc/h265/h265_parsers.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {

int SliceThreadsFor(const PpsDecodeFields& pps, int cores) {
  const bool one_tile = !pps.tiles_enabled_flag ||
                        (pps.num_tile_columns_minus1 == 0 && pps.num_tile_rows_minus1 == 0);
  if (!pps.entropy_coding_sync_enabled_flag || !one_tile) return 1;
  return std::clamp(cores, 1, kMaxSliceThreads);
}

std::optional<int> SliceThreadsForAccessUnit(const uint8_t* data, size_t size, int cores) {
  std::optional<SpsState> sps;
  for (const NaluIndex& unit : FindNaluIndices(data, size)) {
    if (unit.size < 3) continue;
    const uint8_t* nal = data + unit.payload_offset;
    const uint8_t type = ParseNaluType(nal[0]);
    if (IsVclNalUnit(type)) break;  // parameter sets come before the slices
    if (type == kNalSps && !sps) sps = ParseSps(nal + 2, unit.size - 2);
    if (type != kNalPps || !sps) continue;
    const std::optional<PpsDecodeFields> pps = ParsePpsDecodeFields(nal + 2, unit.size - 2, *sps);
    if (pps) return SliceThreadsFor(*pps, cores);
  }
  return std::nullopt;
}

}  // namespace vykrtc::internal
