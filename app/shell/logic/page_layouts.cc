#include "app/shell/logic/page_layouts.h"

#include <algorithm>

#include "app/shell/pages/push_panel_geometry.h"
#include "app/shell/pages/push_targets.h"

namespace velmora::app {
namespace {

struct Scale {
  std::int32_t dpi;
  std::int32_t operator()(std::int32_t value) const { return ScaleForDpi(value, dpi); }
};

enum CloudSlot : std::size_t {
  kBanner = 2, kBannerIcon, kBannerTitle, kBannerText, kTargetsStat, kFilesStat, kBody,
  kUploadCard, kUploadTitle, kUploadText, kChooseButton, kUploadButton,
  kTargetsCard, kTargetsTitle, kTargetsSubtitle, kTargetsList, kTargetsFooter,
  kTipsCard, kTipsTitle, kTipsLine1, kTipsLine2, kTipsLine3,
  kFilePanel, kFileTitle, kFileSubtitle, kFileCount, kFileList,
};

void LayoutDeviceScrollBar(ShellState* state, const ShellRect& c, const Scale& S) {
  ShellFrameRects& f = state->frame;
  f.scroll_track_rect = {};
  f.scroll_thumb_rect = {};
  const DeviceListScroll& scroll = state->device_list_scroll;
  if (scroll.maximum <= 0 || c.IsEmpty()) return;
  const std::int32_t length = (c.bottom - S(8)) - (c.top + S(8));
  if (length <= S(28)) return;
  std::int32_t thumb = scroll.content_height <= 0 ? length : MulDiv(length, scroll.viewport_height, scroll.content_height);
  thumb = std::clamp(thumb, std::min(S(34), length), length);
  const std::int32_t p = MulDiv(length - thumb, scroll.offset, scroll.maximum);
  f.scroll_track_rect = {c.right - S(5), c.top + S(8), c.right, c.bottom - S(8)};
  f.scroll_thumb_rect = {c.right - S(5), c.top + S(8) + p, c.right, c.top + S(8) + p + thumb};
}

void LayoutCloudSpacePage(ShellState* state, const ShellRect& c, const Scale& S) {
  ShellFrameRects& f = state->frame;
  auto& slot = f.page_rects;
  if (c.IsEmpty()) return;
  const std::int32_t hh = std::min(std::max(c.Height() / 3, S(116)), S(150));
  const ShellRect h = {c.left, c.top, c.right, std::min(c.top + hh, c.bottom)};
  if (h.IsEmpty()) return;
  slot[kBanner] = h;
  const ShellRect icon = {h.left + S(16), h.top + S(16), h.left + S(16) + S(54), h.top + S(16) + S(54)};
  slot[kBannerIcon] = icon;
  const std::int32_t tr = std::max(h.right - S(236), icon.right + S(12));
  slot[kBannerTitle] = {icon.right + S(12), h.top + S(18), tr, h.top + S(48)};
  slot[kBannerText] = {icon.right + S(12), h.top + S(52), tr, h.bottom - S(14)};
  const ShellRect files_stat = {h.right - S(16) - S(104), h.top + S(16), h.right - S(16), h.top + S(16) + S(58)};
  slot[kFilesStat] = files_stat;
  slot[kTargetsStat] = {files_stat.left - S(12) - S(104), files_stat.top, files_stat.left - S(12), files_stat.bottom};

  const ShellRect body = {c.left, h.bottom + S(12), c.right, c.bottom};
  if (body.IsEmpty()) return;
  slot[kBody] = body;
  const std::int32_t F = body.left + std::min(std::max(body.Width() / 3, S(230)), S(286));
  ShellRect right = {F + S(12), body.top, body.right, body.bottom};
  if (right.IsEmpty()) right = body;

  // The upload card and the push-target panel are the feature pages' own
  // geometry; their titles and texts are placed here.
  const UploadCardLayout card = LayoutUploadCard(body, S.dpi);
  const ShellRect upload = card.card;
  slot[kUploadCard] = upload;
  slot[kUploadTitle] = {upload.left + S(14), upload.top + S(14), F - S(14), upload.top + S(14) + S(26)};
  const std::int32_t title_bottom = slot[kUploadTitle].bottom;
  slot[kUploadText] = {upload.left + S(14), title_bottom + S(4), F - S(14), title_bottom + S(46)};
  slot[kChooseButton] = card.select_devices_button;
  slot[kUploadButton] = card.upload_button;

  // The notes card below the panel holds its title and three lines.
  const ShellLineHeights& lines = state->line_heights;
  const std::int32_t notes_title = std::max(S(24), lines.body);
  const std::int32_t notes_line = std::max(S(20), lines.small);
  const std::int32_t notes_height =
      std::max(S(104), S(14) + notes_title + S(6) + 3 * notes_line + 2 * S(4) + S(14));
  const std::vector<PushTarget> targets = CollectPushTargets(*state);
  const bool summary_needed = CountSelectedDevicesWithoutLease(*state) > 0 || targets.size() > 2;
  const PushPanelLayout panel =
      LayoutPushTargetPanel(body, S.dpi, summary_needed, lines, notes_height);
  const ShellRect tc = panel.panel;
  slot[kTargetsCard] = tc;
  slot[kTargetsTitle] = panel.title;
  slot[kTargetsSubtitle] = panel.hint;
  slot[kTargetsList] = panel.empty_text;
  slot[kTargetsFooter] = panel.summary;
  for (std::size_t i = 0; i < panel.tiles.size() && i < targets.size(); ++i) {
    f.push_target_ids.push_back(targets[i].device_id);
    f.push_target_rects.push_back(panel.tiles[i]);
  }

  const ShellRect tips = {body.left, std::min(tc.bottom + S(12), body.bottom), F, body.bottom};
  slot[kTipsCard] = tips;
  // A small window leaves the card less room than its lines need: it shows
  // those that fit inside its margin, and is left out when not even its
  // title does, rather than drawn as an empty frame.
  const std::int32_t tips_bottom = tips.bottom - S(14);
  const ShellRect tips_title = {tips.left + S(14), tips.top + S(14), F - S(14),
                                tips.top + S(14) + notes_title};
  if (tips_title.bottom <= tips_bottom) {
    slot[kTipsTitle] = tips_title;
  } else {
    slot[kTipsCard] = {};
  }
  std::int32_t line_top = tips_title.bottom + S(6);
  for (std::size_t i = kTipsLine1; i <= kTipsLine3 && line_top + notes_line <= tips_bottom; ++i) {
    slot[i] = {tips.left + S(14), line_top, F - S(14), line_top + notes_line};
    line_top = slot[i].bottom + S(4);
  }

  slot[kFilePanel] = right;
  slot[kFileCount] = {right.right - S(112), right.top + S(14), right.right - S(14), right.top + S(36)};
  // The title shares its line with the count and ends before it.
  slot[kFileTitle] = {right.left + S(14), right.top + S(14), slot[kFileCount].left - S(8), right.top + S(14) + S(24)};
  const std::int32_t file_sub_top = slot[kFileTitle].bottom + S(2);
  slot[kFileSubtitle] = {right.left + S(14), file_sub_top, right.right - S(14), file_sub_top + S(20)};
  const ShellRect files = {right.left + S(14), right.top + S(14) + S(64), right.right - S(14), right.bottom - S(14)};
  slot[kFileList] = files;
  if (files.IsEmpty()) return;
  std::int32_t row_top = files.top;
  for (const CloudFileRecord& file : state->cloud_files) {
    if (row_top + S(66) > files.bottom) break;
    const ShellRect row = {files.left, row_top, files.right, row_top + S(66)};
    f.file_row_ids.push_back(file.id);
    f.file_row_rects.push_back(row);
    f.file_push_button_rects.push_back(
        {row.right - S(66) - S(8) - S(66), row_top + S(19), row.right - S(66) - S(8), row_top + S(47)});
    f.file_delete_button_rects.push_back({row.right - S(66), row_top + S(19), row.right, row_top + S(47)});
    row_top += S(74);
  }
}

void LayoutActivationPage(ShellState* state, const ShellRect& c, const Scale& S) {
  if (c.IsEmpty()) return;
  auto& slot = state->frame.page_rects;
  const std::int32_t t = c.top + S(58);
  if (c.Width() < S(560)) {
    slot[0] = {c.left, t, c.right, std::min(t + S(132), c.bottom)};
    const std::int32_t second = slot[0].bottom + S(16);
    slot[1] = {c.left, second, c.right, std::min(second + S(132), c.bottom)};
  } else {
    const std::int32_t w = (c.Width() - S(16)) / 2;
    slot[0] = {c.left, t, c.left + w, t + S(152)};
    slot[1] = {slot[0].right + S(16), t, slot[0].right + S(16) + w, t + S(152)};
  }
}

void LayoutNoticesPage(ShellState* state, const ShellRect& c, const Scale& S) {
  if (c.IsEmpty()) return;
  ShellFrameRects& f = state->frame;
  const ShellRect h = {c.left, c.top, c.right, std::min(c.top + S(92), c.bottom)};
  f.notices_header_rect = h;
  f.notices_title_rect = {c.left + S(20), h.top + S(18), h.right - S(20), h.top + S(46)};
  f.notices_subtitle_rect = {c.left + S(20), h.top + S(50), h.right - S(20), h.top + S(74)};
  const ShellRect list = {c.left, h.bottom + S(14), c.right, c.bottom};
  f.notices_list_rect = list;
  std::int32_t y = list.top;
  for (std::size_t i = 0; i < state->account.notices.size() && y + S(94) <= list.bottom; ++i) {
    f.notice_card_rects.push_back({list.left, y, list.right, y + S(94)});
    f.notice_title_rects.push_back({list.left + S(20), y + S(14), list.right - S(20), y + S(40)});
    f.notice_body_rects.push_back({list.left + S(20), y + S(44), list.right - S(20), y + S(80)});
    y += S(104);
  }
}

void LayoutInfoCardText(const ShellRect& card, ShellRect& title, ShellRect& text, const Scale& S) {
  if (card.IsEmpty()) return;
  title = {card.left + S(18), card.top + S(18), card.right - S(18), card.top + S(44)};
  text = {card.left + S(18), card.top + S(50), card.right - S(18), card.bottom - S(18)};
}

void LayoutPersonalCentrePage(ShellState* state, const ShellRect& c, const Scale& S) {
  if (c.IsEmpty()) return;
  ShellFrameRects& f = state->frame;
  const ShellRect header = {c.left, c.top, c.right, std::min(c.top + S(108), c.bottom)};
  f.account_header_rect = header;
  f.account_title_rect = {c.left + S(20), c.top + S(20), c.right - S(20), c.top + S(50)};
  f.account_chip_rect = {header.left + S(20), header.bottom - S(54), header.left + S(180), header.bottom - S(20)};
  // Beside the chip, on its line: below the title it would lie under it.
  f.account_subtitle_rect = {f.account_chip_rect.right + S(16), f.account_chip_rect.top, c.right - S(20),
                             f.account_chip_rect.bottom};

  std::int32_t columns = 2, rows = 6, th = S(56);
  if (c.Width() >= S(820)) {
    columns = 5, rows = 3, th = S(64);
  } else if (c.Width() >= S(600)) {
    columns = 3, rows = 4;
  }
  // A tile holds its title line and a whole subtitle line below it.
  const std::int32_t tile_title_bottom = std::max(S(30), S(8) + state->line_heights.small);
  const std::int32_t tile_subtitle_top = std::max(S(32), tile_title_bottom + S(2));
  th = std::max(th, tile_subtitle_top + state->line_heights.small + S(8));
  const std::int32_t top = header.bottom + S(16);
  const ShellRect panel = {
      c.left, top, c.right,
      std::min(top + S(16) + S(30) + S(10) + rows * th + (rows - 1) * S(10) + S(16), c.bottom)};
  f.account_tiles_panel_rect = panel;
  f.account_tiles_title_rect = {panel.left + S(16), panel.top + S(16), panel.right - S(16), panel.top + S(46)};
  const std::int32_t tw = (std::max(panel.Width() - S(32), 0) - S(10) * (columns - 1)) / columns;
  for (std::int32_t i = 0; i < 12; ++i) {
    const std::int32_t column = i % columns;
    const std::int32_t row = i / columns;
    const std::int32_t left = panel.left + S(16) + (tw + S(10)) * column;
    const std::int32_t tile_top = panel.top + S(16) + S(30) + S(10) + (th + S(10)) * row;
    const ShellRect tile = {left, tile_top, left + tw, tile_top + th};
    const auto index = static_cast<std::size_t>(i);
    f.account_tile_rects[index] = tile;
    f.account_tile_title_rects[index] = {tile.left + S(12), tile.top + S(8), tile.right - S(12),
                                         tile.top + tile_title_bottom};
    f.account_tile_subtitle_rects[index] = {tile.left + S(12), tile.top + tile_subtitle_top,
                                            tile.right - S(12), tile.bottom - S(8)};
  }

  const std::int32_t k = panel.bottom + S(16);
  if (c.bottom < k + S(72)) return;
  const std::int32_t m = std::min(k + S(104), c.bottom);
  if (c.Width() < S(640)) {
    f.version_panel_rect = {c.left, k, c.right, m};
    if (c.bottom >= m + S(16) + S(72)) {
      f.update_panel_rect = {c.left, m + S(16), c.right, std::min(m + S(16) + S(104), c.bottom)};
    }
  } else {
    f.version_panel_rect = {c.left, k, c.left + (c.Width() - S(16)) / 2, m};
    f.update_panel_rect = {f.version_panel_rect.right + S(16), k, c.right, m};
  }
  LayoutInfoCardText(f.version_panel_rect, f.version_title_rect, f.version_text_rect, S);
  LayoutInfoCardText(f.update_panel_rect, f.update_title_rect, f.update_text_rect, S);
  const ShellRect& card = f.update_panel_rect;
  if (card.Width() > S(116) && card.Height() > S(36)) {
    f.update_button_rect = {card.right - S(18) - S(116), card.bottom - S(18) - S(36), card.right - S(18),
                            card.bottom - S(18)};
    f.update_text_rect.right = f.update_button_rect.left - S(12);
  }
}

}  // namespace

ShellRect InsetCardRect(const ShellRect& rect, std::int32_t inset) {
  return {rect.left + inset, rect.top + inset, std::max(rect.left + inset, rect.right - inset),
          std::max(rect.top + inset, rect.bottom - inset)};
}

ShellCardGridLayout ComputeCardGrid(const ShellRect& viewport, std::size_t count,
                                    const std::vector<bool>& landscape_items, std::int32_t scroll_offset,
                                    std::int32_t dpi) {
  const Scale S{dpi};
  ShellCardGridLayout grid;
  const std::int32_t vw = viewport.Width();
  const std::int32_t vh = viewport.Height();
  grid.scroll.viewport_height = std::max(vh, 0);
  if (count == 0 || vw <= 0 || vh <= 0) return grid;
  const std::int32_t gap = S(12);
  const std::int32_t b = std::clamp((vw - 7 * gap) / 6, S(156), S(216));
  const std::int32_t long_side = MulDiv(b, 16, 9);

  std::vector<ShellRect> content(count);
  std::int32_t x = viewport.left, y = 0, row_height = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool landscape = i < landscape_items.size() && landscape_items[i];
    const std::int32_t w = landscape ? long_side : b;
    const std::int32_t h = landscape ? b : long_side;
    if (x > viewport.left && x + w > viewport.right) {
      y += row_height + gap;
      row_height = 0;
      x = viewport.left;
    }
    content[i] = {x, y, x + w, y + h};
    grid.scroll.content_height = std::max(grid.scroll.content_height, y + h);
    row_height = std::max(row_height, h);
    x += w + gap;
  }
  grid.scroll.maximum = std::max(grid.scroll.content_height - vh, 0);
  grid.scroll.offset = std::clamp(scroll_offset, 0, grid.scroll.maximum);
  const std::int32_t offset = grid.scroll.offset;
  grid.card_rects.resize(count);
  grid.preview_rects.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ShellRect& r = content[i];
    if (r.bottom > offset && r.top < offset + vh) {
      grid.card_rects[i] = {r.left, viewport.top + r.top - offset, r.right, viewport.top + r.bottom - offset};
      grid.preview_rects[i] = InsetCardRect(grid.card_rects[i], S(4));
    }
  }
  return grid;
}

void RelayoutDeviceList(std::int32_t dpi, ShellState* state) {
  if (state == nullptr) return;
  const Scale S{dpi};
  const ShellRect& c = state->frame.content_rect;
  const ShellRect viewport = {c.left, c.top, std::max(c.left, c.right - S(13)), c.bottom};
  const auto& listed = state->device_filter.filtered_indices;
  std::vector<bool> landscape(listed.size(), false);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto index = static_cast<std::size_t>(listed[i]);
    landscape[i] = index < state->card_landscape_flags.size() && state->card_landscape_flags[index];
  }
  const ShellCardGridLayout grid =
      ComputeCardGrid(viewport, listed.size(), landscape, state->device_list_scroll.offset, dpi);
  const std::size_t devices = state->account.devices.size();
  state->card_rects_by_device.assign(devices, ShellRect{});
  state->preview_rects_by_device.assign(devices, ShellRect{});
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto index = static_cast<std::size_t>(listed[i]);
    if (listed[i] < 0 || index >= devices) continue;
    state->card_rects_by_device[index] = grid.card_rects[i];
    state->preview_rects_by_device[index] = grid.preview_rects[i];
  }
  state->device_viewport_rect = viewport;
  state->device_list_scroll = grid.scroll;
  LayoutDeviceScrollBar(state, c, S);
}

void LayoutDashboardPage(ShellState* state, const ShellRect& content, std::int32_t dpi) {
  if (state == nullptr) return;
  const Scale S{dpi};
  switch (state->active_page) {
    case 2:
      LayoutCloudSpacePage(state, content, S);
      break;
    case 3:
      LayoutActivationPage(state, content, S);
      break;
    case 4:
      LayoutNoticesPage(state, content, S);
      break;
    case 5:
      LayoutPersonalCentrePage(state, content, S);
      break;
    default:
      RelayoutDeviceList(dpi, state);
      return;
  }
  state->card_rects_by_device.clear();
  state->preview_rects_by_device.clear();
  state->device_viewport_rect = {};
}

}  // namespace velmora::app
