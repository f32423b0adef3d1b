#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {

std::vector<NaluIndex> FindNaluIndices(const uint8_t* data, size_t size) {
  std::vector<NaluIndex> units;
  if (data == nullptr || size < 3) return units;
  size_t i = 0;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      NaluIndex unit;
      unit.start_offset = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
      unit.payload_offset = i + 3;
      if (!units.empty()) {
        NaluIndex& previous = units.back();
        size_t end = unit.start_offset;
        while (end > previous.payload_offset && data[end - 1] == 0) --end;
        previous.size = end - previous.payload_offset;
      }
      units.push_back(unit);
      i += 3;
    } else if (data[i + 2] > 1) {
      i += 3;
    } else {
      ++i;
    }
  }
  if (!units.empty()) units.back().size = size - units.back().payload_offset;
  return units;
}

std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t size) {
  std::vector<uint8_t> rbsp;
  if (data == nullptr) return rbsp;
  rbsp.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    rbsp.push_back(byte);
  }
  return rbsp;
}

}  // namespace vykrtc::internal
