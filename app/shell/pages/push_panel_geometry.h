#pragma once
// Where the cloud-drive page puts its upload card and the push-target panel
// below it, in the left column of the page body. Pure geometry in device
// pixels: every length is given at 96 DPI and scaled on its own.

#include <vector>

#include "app/shell_state/shell_line_heights.h"
#include "app/shell_state/shell_rect.h"

namespace velmora::app {

struct UploadCardLayout {
  ShellRect card;
  ShellRect select_devices_button;
  ShellRect upload_button;
};

struct PushPanelLayout {
  ShellRect panel;
  ShellRect title;
  ShellRect hint;
  ShellRect summary;  // no height when the summary line is not needed
  ShellRect empty_text;
  std::vector<ShellRect> tiles;  // at most two
};

// A target tile's two lines: the device's name and its cloud number below.
struct PushTargetTileLines {
  ShellRect name;
  ShellRect number;
};

UploadCardLayout LayoutUploadCard(const ShellRect& body, std::int32_t dpi);
// The summary line is needed when some ticked device has no lease or there
// are more than two targets.
// `lines` are the fonts' line heights (0 keeps the design's); the panel
// leaves `notes_height` below it for the notes card.
PushPanelLayout LayoutPushTargetPanel(const ShellRect& body, std::int32_t dpi, bool summary_needed,
                                      const ShellLineHeights& lines, std::int32_t notes_height);
// `small_line` is one line of the small font both lines are drawn in.
PushTargetTileLines LayoutPushTargetTileLines(const ShellRect& tile, std::int32_t dpi,
                                              std::int32_t small_line);

}  // namespace velmora::app
