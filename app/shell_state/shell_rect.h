#pragma once
// The rectangles of the shell's layout, its hit tests and its painters, and
// the one scaling rule for sizes given in device-independent pixels.
// Right and bottom are exclusive; a rectangle whose width or height is 0 or
// less is empty and contains no point.

#include <cstdint>
#include <cstdlib>

namespace velmora::app {

struct ShellRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  constexpr std::int32_t Width() const { return right - left; }
  constexpr std::int32_t Height() const { return bottom - top; }
  constexpr bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
  constexpr bool Contains(std::int32_t x, std::int32_t y) const {
    return left <= x && x < right && top <= y && y < bottom;
  }
  constexpr bool operator==(const ShellRect&) const = default;
};

// a × b ÷ c with a 64-bit product, rounded to the nearest integer with halves
// away from zero; -1 for a divisor of 0.
constexpr std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  if (c == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t n = product < 0 ? -product : product;
  const std::int64_t d = c < 0 ? -static_cast<std::int64_t>(c) : c;
  const std::int64_t q = (n + d / 2) / d;
  return static_cast<std::int32_t>(negative ? -q : q);
}

// A DIP value at `dpi` (0 counts as 96). Each constant is scaled by itself:
// a sum of DIP terms is the sum of the scaled terms.
constexpr std::int32_t ScaleForDpi(std::int32_t value, std::int32_t dpi) {
  return MulDiv(value, dpi == 0 ? 96 : dpi, 96);
}

}  // namespace velmora::app
