#pragma once
// How a decoded picture's YCbCr samples become RGB: the matrix and range the
// frame declares, BT.709 limited range when it declares none.

#include <array>

struct AVFrame;

namespace velmora::presenters {

enum class YuvMatrix { kBt601, kBt709, kBt2020, kSmpte240m, kFcc };

struct YuvColourSpec {
  YuvMatrix matrix = YuvMatrix::kBt709;
  bool full_range = false;
  friend bool operator==(const YuvColourSpec&, const YuvColourSpec&) = default;
};

YuvColourSpec ColourSpecOf(const AVFrame& picture);

// For samples normalised to 0..1 (an 8-bit value over 255):
// rgb = matrix * (yuv - offset), row-major.
struct YuvToRgb {
  std::array<float, 9> matrix{};
  std::array<float, 3> offset{};
};
YuvToRgb YuvToRgbFor(const YuvColourSpec& spec);

// The libswscale colour-space constant (SWS_CS_*) of the matrix.
int SwsColourspaceOf(YuvMatrix matrix);

}  // namespace velmora::presenters
