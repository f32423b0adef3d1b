#pragma once
// The main window's layout as pure arithmetic: from the client size, the
// view, the sign-in mode, the page and the list tab it computes every
// rectangle the painters, the hit tests and the controls' placement read.
// Sizes are DIP scaled at `dpi` one constant at a time.

#include <cstdint>

#include "app/shell_state/shell_rect.h"

namespace velmora::app {

struct ShellState;

// Pages the painters and the layout treat as the device page: 0 and every
// number outside 1..5.
bool IsDevicePage(std::int32_t page);

// The white sign-in card, centred, at most 460 × 520 DIP, never closer than
// 28 DIP to the top.
ShellRect ComputeLoginCardRect(std::int32_t width, std::int32_t height, std::int32_t dpi);

// Empties the frame rectangles, then lays out the caption buttons and the
// current view: the sign-in page, or the dashboard frame with its filter
// (rebuilt), its group rows and the current page. The device grid's
// rectangles are replaced only when a page lays out the grid (pages 2..5
// empty them).
void LayoutShellFrame(ShellState* state, std::int32_t width, std::int32_t height, std::int32_t dpi);

}  // namespace velmora::app
