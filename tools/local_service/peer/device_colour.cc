#include "tools/local_service/peer/device_colour.h"

#include <algorithm>
#include <cmath>

namespace velmora::local_service {

std::uint32_t DeviceBackgroundArgb(std::int64_t device_id) {
  const double hue = std::fmod(static_cast<double>(device_id < 0 ? -device_id : device_id) * 137.508, 360.0);
  constexpr double kSaturation = 0.75;
  constexpr double kValue = 0.85;
  const double chroma = kValue * kSaturation;
  const double x = chroma * (1.0 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1.0));
  const double m = kValue - chroma;
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(hue / 60.0) % 6) {
    case 0: r = chroma, g = x; break;
    case 1: r = x, g = chroma; break;
    case 2: g = chroma, b = x; break;
    case 3: g = x, b = chroma; break;
    case 4: r = x, b = chroma; break;
    default: r = chroma, b = x; break;
  }
  const auto byte = [m](double v) {
    return static_cast<std::uint32_t>(std::clamp(std::lround((v + m) * 255.0), 0L, 255L));
  };
  return 0xff000000u | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

}  // namespace velmora::local_service
