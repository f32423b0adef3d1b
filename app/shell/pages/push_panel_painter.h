#pragma once
// Paints the cloud-drive page's push-target panel from the layout's panel
// rectangles: title, hint, up to two target tiles and the summary line, or
// the empty text when nothing can be pushed to.

#include <cstdint>

class QPainter;

namespace velmora::app {

struct ShellState;

void PaintPushTargetPanel(QPainter& painter, std::int32_t dpi, const ShellState& state);

}  // namespace velmora::app
