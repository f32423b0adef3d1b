#pragma once
// NAL unit framing of an Annex B byte stream: start-code search, the unit type
// and emulation-prevention removal.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vykrtc::internal {

enum NalUnitType : uint8_t {
  kNalRaslN = 8,
  kNalRaslR = 9,
  kNalBlaWLp = 16,
  kNalBlaNLp = 18,
  kNalIdrWRadl = 19,
  kNalIdrNLp = 20,
  kNalCra = 21,
  kNalRsvIrap23 = 23,
  kNalLastVcl = 31,
  kNalVps = 32,
  kNalSps = 33,
  kNalPps = 34,
  kNalAud = 35,
  kNalPrefixSei = 39,
};

struct NaluIndex {
  size_t start_offset = 0;    // first byte of the start code
  size_t payload_offset = 0;  // first byte of the NAL unit header
  size_t size = 0;            // NAL unit size, header included
};

// Every NAL unit after a 3- or 4-byte start code, in stream order. Trailing
// zero bytes before the next start code belong to no unit.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* data, size_t size);

inline uint8_t ParseNaluType(uint8_t first_header_byte) { return (first_header_byte >> 1) & 0x3F; }
inline bool IsVclNalUnit(uint8_t type) { return type <= kNalLastVcl; }
inline bool IsIrapNalUnit(int type) { return type >= kNalBlaWLp && type <= kNalRsvIrap23; }
inline bool IsIdrNalUnit(int type) { return type == kNalIdrWRadl || type == kNalIdrNLp; }

// The RBSP of a payload: each 0x03 that follows two zero bytes is dropped.
std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t size);

}  // namespace vykrtc::internal
