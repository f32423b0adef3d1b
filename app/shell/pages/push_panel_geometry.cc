#include "app/shell/pages/push_panel_geometry.h"

#include <algorithm>

namespace velmora::app {
namespace {

ShellRect LeftColumn(const ShellRect& body, std::int32_t dpi) {
  const int width = std::min(std::max(body.Width() / 3, ScaleForDpi(230, dpi)), ScaleForDpi(286, dpi));
  const int card_height = std::min(ScaleForDpi(156, dpi), body.Height());
  return {body.left, body.top, body.left + width, body.top + card_height};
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

PushPanelLayout LayoutPushTargetPanel(const ShellRect& body, std::int32_t dpi, bool summary_needed) {
  auto s = [dpi](int value) { return ScaleForDpi(value, dpi); };
  const ShellRect column = LeftColumn(body, dpi);
  PushPanelLayout layout;
  const int top = column.bottom + s(12);
  const int available = body.bottom - top;
  int usable = available - s(12) - s(104);
  if (!(usable > 0 && usable < s(168))) usable = s(168);
  usable = std::max(usable, s(120));
  const int bottom = std::min(top + std::min(std::max(available, s(96)), usable), body.bottom);
  layout.panel = {column.left, top, column.right, bottom};

  const int left = column.left + s(14);
  const int right = column.right - s(14);
  layout.title = {left, top + s(14), right, top + s(14) + s(24)};
  layout.hint = {left, layout.title.bottom + s(2), right, layout.title.bottom + s(20)};
  const int inner_bottom = bottom - s(14);
  layout.summary = {left, summary_needed ? inner_bottom - s(18) : inner_bottom, right, inner_bottom};
  layout.empty_text = {left, layout.hint.bottom + s(8), right,
                       summary_needed ? inner_bottom - (s(18) + s(6)) : inner_bottom};
  int tile_top = layout.hint.bottom + s(8);
  while (layout.tiles.size() < 2 && tile_top + s(40) <= layout.empty_text.bottom) {
    layout.tiles.push_back({left, tile_top, right, tile_top + s(40)});
    tile_top += s(40) + s(8);
  }
  return layout;
}

}  // namespace velmora::app
