#pragma once
// How high one line of each of the shell's fonts is, in layout pixels.

#include <cstdint>

namespace velmora::app {

// The window measures its fonts each time it makes them; until then, and in
// a layout made without a window, every height is 0. A row that holds text
// is as high as the design gives it or as its lines need, whichever is more.
struct ShellLineHeights {
  std::int32_t small = 0;    // 13 DIP
  std::int32_t body = 0;     // 16 DIP
  std::int32_t heading = 0;  // 18 DIP, demi-bold
};

}  // namespace velmora::app
