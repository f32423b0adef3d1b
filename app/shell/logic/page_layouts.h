#pragma once
// The content of each dashboard page inside the content rectangle: the
// device card grid with its scroll bar (pages 0, 1 and any number outside
// 2..5), the cloud drive, the activation centre, the notices and the
// personal centre. Only the device grid scrolls; the other pages show what
// fits.

#include <cstdint>
#include <vector>

#include "app/shell_state/shell_rect.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {

// {left + inset, top + inset, max(left + inset, right - inset), max(top + inset, bottom - inset)}.
ShellRect InsetCardRect(const ShellRect& rect, std::int32_t inset);

struct ShellCardGridLayout {
  std::vector<ShellRect> card_rects;     // one per item; empty when scrolled out of view
  std::vector<ShellRect> preview_rects;
  DeviceListScroll scroll;
};

// Cards of 6 to a row where they fit, short side 156..216 DIP, 9:16 (or
// 16:9 for a landscape item), 12 DIP apart, flowing left to right.
ShellCardGridLayout ComputeCardGrid(const ShellRect& viewport, std::size_t count,
                                    const std::vector<bool>& landscape_items, std::int32_t scroll_offset,
                                    std::int32_t dpi);

// The grid of the listed devices at the current scroll offset, stored by
// device index, and the scroll bar. Used alone on every scroll step.
void RelayoutDeviceList(std::int32_t dpi, ShellState* state);

// Empties the page's rectangles and lays out the current page in `content`.
void LayoutDashboardPage(ShellState* state, const ShellRect& content, std::int32_t dpi);

}  // namespace velmora::app
