#pragma once
// How many slice threads FFmpeg's H.265 decoder can keep busy on a stream.
// It shares a picture between threads only along wavefront entry points (one
// CTB row each) of a picture in a single tile; slices and tiles it decodes
// one after another. Where the stream offers nothing to share, extra threads
// only add their hand-offs to every picture's latency and CPU.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vykrtc/h265/bitstream_records.h"

namespace vykrtc::internal {

// Most slice threads ever started. Each wavefront row waits on the row above
// (two CTBs ahead) and every row handed over costs a wake-up: on the live
// clips two threads gave the lowest latency per picture at 720x1280 and at
// 1080x1920, and more threads only added CPU and latency.
inline constexpr int kMaxSliceThreads = 2;

// For pictures coded with `pps` on `cores` cores.
int SliceThreadsFor(const PpsDecodeFields& pps, int cores);

// For the first PPS of an Annex B access unit (read with the SPS before it);
// empty when the unit carries none that parses.
std::optional<int> SliceThreadsForAccessUnit(const uint8_t* data, size_t size, int cores);

}  // namespace vykrtc::internal
