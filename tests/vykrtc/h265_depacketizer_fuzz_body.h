#pragma once
// One fuzz input through the H.265 depacketizer core as a run of RTP
// payloads: the first byte chooses decoding order numbers and whether
// out-of-band parameter sets were given, then each payload is a two-byte
// length and its bytes. Every output is joined byte by byte, so a piece
// pointing outside its input or past a held parameter set is a read the
// sanitizers see.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "vykrtc/h265_depacketizer_core.h"

namespace vykrtc::testing {

inline void RunH265DepacketizerOnce(const uint8_t* data, size_t size,
                                    const std::vector<internal::H265ParameterSet>& out_of_band = {}) {
  using namespace vykrtc::internal;
  if (size == 0) return;
  H265DepacketizerCore core;
  core.SetDonl((data[0] & 1) != 0);
  if ((data[0] & 2) != 0) core.Seed(out_of_band);
  H265DepacketizedPayload out;
  std::vector<uint8_t> joined;
  size_t offset = 1;
  while (offset + 2 <= size) {
    const size_t length = std::min<size_t>((size_t{data[offset]} << 8) | data[offset + 1], size - offset - 2);
    offset += 2;
    // A copy of exactly the payload, so a read past its end leaves the allocation.
    const std::vector<uint8_t> payload(data + offset, data + offset + length);
    offset += length;
    if (core.Depacketize(payload.data(), payload.size(), &out) != H265PayloadError::kNone) continue;
    joined.clear();
    for (const auto& piece : out.pieces) {
      if (piece.start_code) joined.insert(joined.end(), {0, 0, 0, 1});
      joined.insert(joined.end(), piece.data, piece.data + piece.size);
    }
    if (joined.size() != out.size || out.units.size() > kMaxListedUnits) std::abort();
  }
}

}  // namespace vykrtc::testing
