#include "app/shell/pages/push_panel_geometry.h"

#include <algorithm>

namespace velmora::app {
namespace {

ShellRect LeftColumn(const ShellRect& body, std::int32_t dpi) {
  const int width = std::min(std::max(body.Width() / 3, ScaleForDpi(230, dpi)), ScaleForDpi(286, dpi));
  const int card_height = std::min(ScaleForDpi(156, dpi), body.Height());
  return {body.left, body.top, body.left + width, body.top + card_height};
}

int NameLineHeight(std::int32_t dpi, std::int32_t small_line) {
  return std::max(ScaleForDpi(18, dpi), small_line);
}

// The name line, a gap and a whole line for the number below it.
int TileHeight(std::int32_t dpi, std::int32_t small_line) {
  auto s = [dpi](int value) { return ScaleForDpi(value, dpi); };
  return std::max(s(40), s(7) + NameLineHeight(dpi, small_line) + s(1) + small_line + s(6));
}

}  // namespace

UploadCardLayout LayoutUploadCard(const ShellRect& body, std::int32_t dpi) {
  auto s = [dpi](int value) { return ScaleForDpi(value, dpi); };
  UploadCardLayout layout;
  layout.card = LeftColumn(body, dpi);
  const ShellRect& card = layout.card;
  const int top = card.bottom - s(14) - s(34);
  const int select_right = card.left + s(14) + (card.Width() - s(8) - 2 * s(14)) / 2;
  layout.select_devices_button = {card.left + s(14), top, select_right, card.bottom - s(14)};
  layout.upload_button = {select_right + s(8), top, card.right - s(14), card.bottom - s(14)};
  return layout;
}

PushPanelLayout LayoutPushTargetPanel(const ShellRect& body, std::int32_t dpi, bool summary_needed,
                                      const ShellLineHeights& lines, std::int32_t notes_height) {
  auto s = [dpi](int value) { return ScaleForDpi(value, dpi); };
  const int title_height = std::max(s(24), lines.body);
  const int tile_height = TileHeight(dpi, lines.small);
  // The panel holds at least its title, its hint and one tile, and at most
  // two tiles.
  const int least = std::max(s(120), s(14) + title_height + s(2) + std::max(s(18), lines.small) +
                                         s(8) + tile_height + s(14));
  const int most = std::max(s(168), least + s(8) + tile_height);
  const ShellRect column = LeftColumn(body, dpi);
  PushPanelLayout layout;
  const int top = column.bottom + s(12);
  const int available = body.bottom - top;
  int usable = available - s(12) - notes_height;
  if (!(usable > 0 && usable < most)) usable = most;
  usable = std::max(usable, least);
  const int bottom = std::min(top + std::min(std::max(available, s(96)), usable), body.bottom);
  layout.panel = {column.left, top, column.right, bottom};

  const int left = column.left + s(14);
  const int right = column.right - s(14);
  layout.title = {left, top + s(14), right, top + s(14) + title_height};
  const int hint_top = layout.title.bottom + s(2);
  layout.hint = {left, hint_top, right,
                 std::max(layout.title.bottom + s(20), hint_top + lines.small)};
  const int inner_bottom = bottom - s(14);
  const int summary_height = std::max(s(18), lines.small);
  layout.summary = {left, summary_needed ? inner_bottom - summary_height : inner_bottom, right,
                    inner_bottom};
  layout.empty_text = {left, layout.hint.bottom + s(8), right,
                       summary_needed ? inner_bottom - (summary_height + s(6)) : inner_bottom};
  int tile_top = layout.hint.bottom + s(8);
  while (layout.tiles.size() < 2 && tile_top + tile_height <= layout.empty_text.bottom) {
    layout.tiles.push_back({left, tile_top, right, tile_top + tile_height});
    tile_top += tile_height + s(8);
  }
  return layout;
}

PushTargetTileLines LayoutPushTargetTileLines(const ShellRect& tile, std::int32_t dpi,
                                              std::int32_t small_line) {
  auto s = [dpi](int value) { return ScaleForDpi(value, dpi); };
  PushTargetTileLines lines;
  lines.name = {tile.left + s(10), tile.top + s(7), tile.right - s(10),
                tile.top + s(7) + NameLineHeight(dpi, small_line)};
  lines.number = {lines.name.left, lines.name.bottom + s(1), lines.name.right, tile.bottom - s(6)};
  return lines;
}

}  // namespace velmora::app
