#include "app/shell/logic/shell_layout.h"

#include <algorithm>
#include <array>

#include "app/shell/logic/device_filter.h"
#include "app/shell/logic/page_layouts.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

struct Scale {
  std::int32_t dpi;
  std::int32_t operator()(std::int32_t value) const { return ScaleForDpi(value, dpi); }
};

void LayoutCaptionButtons(ShellFrameRects& f, std::int32_t width, const Scale& S) {
  f.close_button_rect = {width - S(14) - S(32), S(12), width - S(14), S(44)};
  const std::int32_t close_left = f.close_button_rect.left;
  f.minimise_button_rect = {close_left - S(8) - S(32), S(12), close_left - S(8), S(44)};
  f.caption_rect = {S(12), 0, f.minimise_button_rect.left - S(12), S(52)};
}

void LayoutSignInPage(ShellState& state, std::int32_t width, std::int32_t height, const Scale& S) {
  ShellFrameRects& f = state.frame;
  const ShellRect card = ComputeLoginCardRect(width, height, S.dpi);
  f.login_card_rect = card;
  const std::int32_t x = card.left + S(36);
  const std::int32_t r = card.right - S(36);
  const std::int32_t cw = r - x;
  f.login_logo_rect = {x, card.top + S(34), x + S(34), card.top + S(68)};
  f.login_title_rect = {f.login_logo_rect.right + S(12), card.top + S(32), r, card.top + S(66)};
  f.login_subtitle_rect = {x, card.top + S(76), r, card.top + S(100)};

  const std::int32_t g = card.top + S(120);
  f.password_tab_rect = {x, g, x + (cw - S(8)) / 2, g + S(48)};
  f.sms_tab_rect = {f.password_tab_rect.right + S(8), g, r, g + S(48)};

  f.phone_label_rect = {x, f.password_tab_rect.bottom + S(16), r, f.password_tab_rect.bottom + S(16) + S(18)};
  const std::int32_t phone_top = f.phone_label_rect.bottom + S(6);
  f.phone_edit_rect = {x, phone_top, x + cw, phone_top + S(48)};
  const std::int32_t y = f.phone_edit_rect.bottom + S(14);

  std::int32_t button_top = 0;
  if (state.login_mode == 1) {
    f.sms_code_label_rect = {x, y, r, y + S(18)};
    const std::int32_t ew = std::max(cw - S(108) - S(10), S(160));
    f.sms_code_edit_rect = {x, y + S(24), x + ew, y + S(24) + S(48)};
    f.send_code_rect = {x + ew + S(10), y + S(24), r, y + S(72)};
    button_top = f.sms_code_edit_rect.bottom + S(14);
  } else {
    f.password_label_rect = {x, y, r, y + S(18)};
    f.password_edit_rect = {x, y + S(24), x + cw, y + S(24) + S(48)};
    f.remember_row_rect = {x, f.password_edit_rect.bottom + S(14), r, f.password_edit_rect.bottom + S(14) + S(24)};
    f.remember_box_rect = {x, f.remember_row_rect.top, x + S(130), f.remember_row_rect.top + S(24)};
    button_top = f.remember_row_rect.bottom + S(14);
  }
  f.login_button_rect = {x, button_top, x + cw, button_top + S(50)};
  f.login_message_rect = {x, f.login_button_rect.bottom + S(16), r, f.login_button_rect.bottom + S(58)};
}

void LayoutToolStrip(ShellFrameRects& f, const ShellRect& band, std::int32_t end, const Scale& S) {
  static constexpr std::array<std::int32_t, 7> kWidths = {68, 68, 84, 84, 96, 86, 86};
  std::array<std::int32_t, 7> widths{};
  std::int32_t total = 6 * S(8);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    widths[i] = S(kWidths[i]);
    total += widths[i];
  }
  std::int32_t s = band.left + S(10);
  const float f_room = total <= 0 ? 1.0f : std::min(static_cast<float>(std::max(end - s, 0)) / total, 1.0f);
  if (f_room < 0.999f) {
    for (auto& w : widths) {
      const auto shrunk = static_cast<std::int32_t>(w * f_room);
      w = f_room > 0.0f ? std::max(shrunk, S(42)) : shrunk;
    }
  }
  const std::int32_t item_top = band.bottom - (S(26) + S(46)) / 2;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (s < end) {
      f.toolbar_item_rects[i] = {s, item_top, s + std::min(widths[i], end - s), item_top + S(26)};
      s += widths[i] + S(8);
    } else {
      f.toolbar_item_rects[i] = {end, band.top + (S(46) - S(26)) / 2, end, band.top + (S(46) + S(26)) / 2};
    }
  }
}

void LayoutDashboardFrame(ShellState& state, std::int32_t width, std::int32_t height, const Scale& S) {
  ShellFrameRects& f = state.frame;
  const bool device_page = IsDevicePage(state.active_page);
  const std::int32_t o = S(108) + S(20);
  const std::int32_t R = width - S(22);
  const std::int32_t F = std::max(R - o, 0);
  const std::int32_t T = S(74) + S(20);
  const std::int32_t B = height - S(22);

  f.sidebar_rect = {0, 0, S(108), height};
  f.brand_rect = {S(12), S(20), S(96), S(86)};
  for (std::int32_t i = 0; i < 5; ++i) {
    const std::int32_t top = S(108) + i * (S(48) + S(8));
    f.nav_item_rects[static_cast<std::size_t>(i)] = {S(12), top, S(96), top + S(48)};
  }
  f.nav_item_rects[5] = {S(12), height - S(28) - S(48), S(96), height - S(28)};
  const ShellLineHeights& lines = state.line_heights;
  f.page_title_rect = {o, S(18) - S(2), R, std::max(S(18) + S(22), S(18) - S(2) + lines.heading)};
  const std::int32_t title_bottom = f.page_title_rect.bottom;
  f.page_subtitle_rect = {o, title_bottom + S(2), R,
                          std::max(title_bottom + S(20), title_bottom + S(2) + lines.small)};

  std::int32_t V = 0;
  if (device_page) {
    V = std::min(S(220), std::max(S(188), F - S(20) - S(480)));
    const ShellRect panel = {o, T, o + V, B};
    f.device_panel_rect = panel;
    f.device_panel_title_rect = {panel.left + S(16), panel.top + S(16), panel.right - S(16),
                                 std::max(panel.top + S(36), panel.top + S(16) + lines.heading)};
    const std::int32_t box_top = f.device_panel_title_rect.bottom + S(12);
    f.search_box_rect = {panel.left + S(16), box_top, panel.right - S(16), box_top + S(38)};
    const ShellRect& box = f.search_box_rect;
    f.search_button_rect = {box.right - S(4) - S(60), box.top + S(4), box.right - S(4), box.bottom - S(4)};
    const std::int32_t text_left = box.left + S(14);
    f.search_text_rect = {text_left, box.top, std::max(f.search_button_rect.left - S(8), text_left + S(48)),
                          box.bottom};
    const ShellRect edit = {f.search_text_rect.left, f.search_text_rect.top + S(7), f.search_text_rect.right,
                            f.search_text_rect.bottom - S(7)};
    if (!edit.IsEmpty()) f.search_edit_rect = edit;
    const std::int32_t tabs_top = box.bottom + S(12);
    const std::int32_t k = (panel.Width() - S(32) - S(16)) / 3;
    for (std::int32_t i = 0; i < 3; ++i) {
      const std::int32_t left = panel.left + S(16) + i * (k + S(8));
      f.list_tab_rects[static_cast<std::size_t>(i)] = {left, tabs_top, left + k, tabs_top + S(32)};
    }
    const std::int32_t label_top = tabs_top + S(32) + S(16);
    f.group_label_rect = {panel.left + S(16), label_top, panel.right - S(16),
                          label_top + std::max(S(24), lines.heading)};
    if (state.device_list_tab == kGroupsTab) {
      ShellRect& label = f.group_label_rect;
      f.group_manage_rect = {label.right - S(48), label.top, label.right, label.bottom};
      label.right = std::max(f.group_manage_rect.left - S(8), label.left);
    }
  }

  RebuildDeviceFilter(&state);
  LayoutGroupFilterRows(S.dpi, &state);

  ShellRect band;
  if (device_page) {
    f.content_frame_rect = {o + V + S(20), T, R, B};
    band = {f.content_frame_rect.left + S(14), T + S(14), R - S(14), T + S(14) + S(46)};
  } else {
    band = {o, T, R, T + S(56)};
    f.content_frame_rect = {o, band.bottom + S(12), R, B};
  }
  f.content_header_rect = band;

  const std::int32_t bw = std::min(S(88), std::max(S(72), (band.Width() - S(40) - S(10)) / 2));
  const std::int32_t button_top = band.top + (band.Height() - S(30)) / 2;
  const std::int32_t logout_left = band.right - S(10) - bw;
  f.logout_button_rect = {logout_left, button_top, logout_left + bw, button_top + S(30)};
  const std::int32_t refresh_left = logout_left - S(10) - bw;
  f.refresh_button_rect = {refresh_left, button_top, refresh_left + bw, button_top + S(30)};

  if (device_page) {
    LayoutToolStrip(f, band, refresh_left - S(10), S);
    f.content_rect = {f.content_frame_rect.left + S(14), band.bottom + S(6), f.content_frame_rect.right - S(14),
                      f.content_frame_rect.bottom - S(14)};
  } else {
    f.content_rect = {o + S(14), band.bottom + S(12) + S(14), R - S(14), B - S(14)};
  }
  LayoutDashboardPage(&state, f.content_rect, S.dpi);
}

}  // namespace

bool IsDevicePage(std::int32_t page) { return page < 1 || page > 5; }

ShellRect ComputeLoginCardRect(std::int32_t width, std::int32_t height, std::int32_t dpi) {
  const Scale S{dpi};
  const std::int32_t w = std::min(width - 2 * S(24), S(460));
  const std::int32_t left = (width - w) / 2;
  const std::int32_t h = std::min(height - 2 * S(28), S(520));
  const std::int32_t top = std::max((height - h) / 2, S(28));
  return {left, top, left + w, top + h};
}

void LayoutShellFrame(ShellState* state, std::int32_t width, std::int32_t height, std::int32_t dpi) {
  if (state == nullptr) return;
  state->frame = ShellFrameRects{};
  const Scale S{dpi};
  LayoutCaptionButtons(state->frame, width, S);
  if (state->active_view == kDashboardView) {
    LayoutDashboardFrame(*state, width, height, S);
  } else {
    LayoutSignInPage(*state, width, height, S);
  }
}

}  // namespace velmora::app
