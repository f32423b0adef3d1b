#include <algorithm>
#include <array>
#include <cstring>

#include "vykrtc/h265/h265_parsers.h"

namespace vykrtc::internal {
namespace {

template <int N>
std::array<uint8_t, N * N> MakeDiagonalScan() {
  std::array<uint8_t, N * N> scan{};
  int i = 0;
  int x = 0;
  int y = 0;
  while (i < N * N) {
    while (y >= 0) {
      if (x < N && y < N) scan[i++] = static_cast<uint8_t>(y * N + x);
      --y;
      ++x;
    }
    y = x;
    x = 0;
  }
  return scan;
}

const std::array<uint8_t, 16> kScan4x4 = MakeDiagonalScan<4>();
const std::array<uint8_t, 64> kScan8x8 = MakeDiagonalScan<8>();

// The default 8x8 matrices in coded (diagonal scan) order.
constexpr uint8_t kDefaultIntra[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
    19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
    31, 35, 35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
constexpr uint8_t kDefaultInter[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
    20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
    28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

void FillDefault8x8(uint8_t* list, bool intra) {
  const uint8_t* coded = intra ? kDefaultIntra : kDefaultInter;
  for (int i = 0; i < 64; ++i) list[kScan8x8[i]] = coded[i];
}

uint8_t* MatrixOf(HevcScalingLists& lists, int size_id, int matrix_id) {
  switch (size_id) {
    case 0: return lists.lists4x4[matrix_id];
    case 1: return lists.lists8x8[matrix_id];
    case 2: return lists.lists16x16[matrix_id];
    default: return lists.lists32x32[matrix_id / 3];
  }
}

uint8_t* DcOf(HevcScalingLists& lists, int size_id, int matrix_id) {
  if (size_id == 2) return &lists.dc16x16[matrix_id];
  if (size_id == 3) return &lists.dc32x32[matrix_id / 3];
  return nullptr;
}

void SetDefaultMatrix(HevcScalingLists& lists, int size_id, int matrix_id) {
  uint8_t* matrix = MatrixOf(lists, size_id, matrix_id);
  if (size_id == 0) {
    std::fill(matrix, matrix + 16, uint8_t{16});
  } else {
    FillDefault8x8(matrix, matrix_id < 3);
  }
  if (uint8_t* dc = DcOf(lists, size_id, matrix_id)) *dc = 16;
}

}  // namespace

const uint8_t* DiagonalScan4x4() { return kScan4x4.data(); }
const uint8_t* DiagonalScan8x8() { return kScan8x8.data(); }

void FillDefaultScalingLists(HevcScalingLists& lists) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      SetDefaultMatrix(lists, size_id, matrix_id);
    }
  }
}

std::optional<HevcScalingLists> ParseScalingListData(BitReader& reader) {
  HevcScalingLists lists;
  FillDefaultScalingLists(lists);
  for (int size_id = 0; size_id < 4; ++size_id) {
    const int step = size_id == 3 ? 3 : 1;
    const int coef_count = std::min(64, 1 << (4 + 2 * size_id));
    for (int matrix_id = 0; matrix_id < 6; matrix_id += step) {
      const bool pred_mode_flag = reader.ReadFlag();
      if (!reader.Ok()) return std::nullopt;
      uint8_t* matrix = MatrixOf(lists, size_id, matrix_id);
      uint8_t* dc = DcOf(lists, size_id, matrix_id);
      if (!pred_mode_flag) {
        const uint32_t delta = reader.ReadUe();
        if (!reader.Ok()) return std::nullopt;
        if (delta == 0) {
          SetDefaultMatrix(lists, size_id, matrix_id);
          continue;
        }
        const uint64_t back = static_cast<uint64_t>(delta) * step;
        if (back > static_cast<uint64_t>(matrix_id)) return std::nullopt;
        const int ref_matrix_id = matrix_id - static_cast<int>(back);
        std::memcpy(matrix, MatrixOf(lists, size_id, ref_matrix_id), coef_count);
        if (dc != nullptr) *dc = *DcOf(lists, size_id, ref_matrix_id);
        continue;
      }
      int next_coef = 8;
      if (size_id > 1) {
        const int32_t dc_minus8 = reader.ReadSe();
        if (!reader.Ok() || dc_minus8 + 8 < 0 || dc_minus8 + 8 > 255) return std::nullopt;
        next_coef = dc_minus8 + 8;
        *dc = static_cast<uint8_t>(next_coef);
      }
      const uint8_t* scan = size_id == 0 ? kScan4x4.data() : kScan8x8.data();
      for (int i = 0; i < coef_count; ++i) {
        const int32_t delta_coef = reader.ReadSe();
        if (!reader.Ok() || delta_coef < -128 || delta_coef > 127) return std::nullopt;
        next_coef = (next_coef + delta_coef + 256) % 256;
        matrix[scan[i]] = static_cast<uint8_t>(next_coef);
      }
    }
  }
  return lists;
}

}  // namespace vykrtc::internal
