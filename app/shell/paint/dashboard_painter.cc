#include <QPainter>

#include "app/shell/logic/device_selection.h"
#include "app/shell/logic/shell_layout.h"
#include "app/shell/logic/shell_texts.h"
#include "app/shell/paint/shell_paint.h"
#include "app/shell/paint/shell_palette.h"
#include "app/shell/paint/shell_painters.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

using namespace palette;

void DrawLine(QPainter& painter, std::int32_t x1, std::int32_t y, std::int32_t x2, ColorRef color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(ToQColor(color), 0));
  // A line's last point is not drawn, as with the classic line calls.
  if (x2 > x1) painter.drawLine(x1, y, x2 - 1, y);
  painter.restore();
}

void DrawSidebarBrand(QPainter& painter, const ShellRect& rect, std::int32_t dpi, const std::wstring& text,
                      const QFont& font) {
  if (text.empty() || rect.IsEmpty()) return;
  const std::size_t feed = text.find(L'\n');
  if (feed == std::wstring::npos) {
    DrawTextInRect(painter, rect, text, kTitleText, kFormatLineCentred, font);
    return;
  }
  const std::int32_t h = ScaleForDpi(22, dpi);
  const std::int32_t g = ScaleForDpi(1, dpi);
  const std::int32_t top = rect.top + (rect.Height() - g - 2 * h) / 2;
  DrawTextInRect(painter, {rect.left, top, rect.right, top + h}, text.substr(0, feed), kTitleText,
                 kFormatLineCentred, font);
  DrawTextInRect(painter, {rect.left, top + h + g, rect.right, top + 2 * h + g}, text.substr(feed + 1), kTitleText,
                 kFormatLineCentred, font);
}

void PaintSidebar(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  const ShellFrameRects& f = s.frame;
  const std::int32_t d = c.dpi;
  const ShellRect& bar = f.sidebar_rect;
  FillSolidRect(painter, {bar.left, bar.top, bar.right - ScaleForDpi(1, d), bar.bottom}, kBackground);
  FillSolidRect(painter,
                {bar.right - ScaleForDpi(1, d), bar.top + ScaleForDpi(16, d), bar.right, bar.bottom - ScaleForDpi(16, d)},
                kDivider);
  DrawSidebarBrand(painter, f.brand_rect, d, s.page_texts.brand_text, c.fonts->heading);
  for (std::size_t k = 0; k < f.nav_item_rects.size(); ++k) {
    const ShellRect& item = f.nav_item_rects[k];
    const bool active = static_cast<std::int32_t>(k) == s.active_page;
    if (active) FillRoundRectDip(painter, item, d, kHighlight, kHighlightBorder, 14);
    const std::wstring& label = s.page_texts.nav_labels[k];
    DrawTextInRect(painter, {item.left + ScaleForDpi(4, d), item.top, item.right - ScaleForDpi(4, d), item.bottom},
                   label, active ? kAccent : kSecondaryText, kFormatLineCentred, c.fonts->body);
  }
}

void PaintDeviceFilterPanel(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  const ShellFrameRects& f = s.frame;
  const std::int32_t d = c.dpi;
  const ShellPageTexts& t = s.page_texts;
  if (f.device_panel_rect.IsEmpty()) return;
  DrawShellCard(painter, f.device_panel_rect, d, kLightCard, 16, 0);
  DrawTextInRect(painter, f.device_panel_title_rect, t.filter_title, kTitleText, kFormatLine, c.fonts->heading);
  FillRoundRectDip(painter, f.search_box_rect, d, kWhite, kCardBorder, 10);
  if (!c.search_edit_exists) {
    DrawTextInRect(painter, f.search_text_rect, t.search_cue, kSecondaryText, kFormatEllipsisLine, c.fonts->small);
  }
  FillRoundRectDip(painter, f.search_button_rect, d, kHighlight, kHighlightBorder, 10);
  DrawTextInRect(painter, f.search_button_rect, t.search_button_label, kAccent, kFormatLineCentred, c.fonts->small);
  for (std::size_t k = 0; k < f.list_tab_rects.size(); ++k) {
    const bool active = static_cast<std::int32_t>(k) == s.device_list_tab;
    FillRoundRectDip(painter, f.list_tab_rects[k], d, active ? kWhite : kLightCard,
                     active ? kHighlightBorder : kCardBorder, 9);
    DrawTextInRect(painter, f.list_tab_rects[k], t.list_tab_labels[k], active ? kAccent : kSecondaryText,
                   kFormatLineCentred, c.fonts->small);
  }
  const ShellRect& title = f.group_label_rect;
  if (title.IsEmpty() || t.device_list_title.empty()) return;
  const ShellRect& panel = f.device_panel_rect;
  DrawLine(painter, panel.left + ScaleForDpi(16, d), title.top - ScaleForDpi(10, d),
           panel.right - ScaleForDpi(16, d), kDivider);
  DrawTextInRect(painter, title, t.device_list_title, kTitleText, kFormatLine, c.fonts->heading);
  if (s.device_list_tab == kGroupsTab && !f.group_manage_rect.IsEmpty()) {
    FillRoundRectDip(painter, f.group_manage_rect, d, kHighlight, kHighlightBorder, 9);
    DrawTextInRect(painter, f.group_manage_rect, L"管理", kAccent, kFormatLineCentred, c.fonts->small);
  }
  DrawTextInRect(painter,
                 {title.left, title.bottom + ScaleForDpi(6, d), title.right, title.bottom + ScaleForDpi(26, d)},
                 L"先缩小范围，再进入对应云机。", kSecondaryText, kFormatEllipsisLine, c.fonts->small);
  PaintGroupFilterRows(painter, c);
}

void PaintContentPanel(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  if (s.frame.content_frame_rect.IsEmpty()) return;
  const bool device_page = IsDevicePage(s.active_page);
  DrawShellCard(painter, s.frame.content_frame_rect, c.dpi, device_page ? kLightCard : kWhite, device_page ? 16 : 22,
                2);
}

void PaintDeviceToolbar(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  const ShellFrameRects& f = s.frame;
  const std::int32_t d = c.dpi;
  const ShellRect& bar = f.content_header_rect;
  if (bar.IsEmpty()) return;
  if (IsDevicePage(s.active_page)) {
    DrawLine(painter, bar.left + ScaleForDpi(12, d), bar.bottom + ScaleForDpi(2, d), bar.right - ScaleForDpi(12, d),
             kDivider);
  } else {
    DrawShellCard(painter, bar, d, kWhite, 14, 4);
  }
  const bool has_selection = SelectedDeviceCount(s) > 0;
  for (std::size_t k = 0; k < f.toolbar_item_rects.size(); ++k) {
    const ShellRect& item = f.toolbar_item_rects[k];
    if (item.Width() <= ScaleForDpi(24, d) || item.Height() <= 0) continue;
    const bool active = static_cast<std::int32_t>(k) == s.header_style;
    FillRoundRectDip(painter, item, d, active ? kWhite : kLightCard, active ? kHighlightBorder : kCardBorder, 10);
    if (item.Width() <= ScaleForDpi(42, d)) continue;
    const bool accent = active && (k < 4 || has_selection);
    DrawTextInRect(painter, item, s.page_texts.toolbar_labels[k], accent ? kAccent : kSecondaryText,
                   kFormatEllipsisLineCentred, c.fonts->small);
  }
}

void PaintDashboardHeader(QPainter& painter, const ShellRect& client, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  const ShellFrameRects& f = s.frame;
  const std::int32_t b = std::max(0, f.page_subtitle_rect.bottom);
  const ShellRect band = {f.sidebar_rect.right, 0, client.right, b + ScaleForDpi(16, c.dpi)};
  FillVerticalGradient(painter, band, kBackground, kBackground);
  FillSolidRect(painter, {band.left, band.bottom - 1, band.right, band.bottom}, kDivider);
  if (!f.page_title_rect.IsEmpty()) {
    DrawTextInRect(painter, f.page_title_rect, PageTitleText(s.active_page), kTitleText, kFormatLine,
                   c.fonts->heading);
  }
  if (!f.page_subtitle_rect.IsEmpty()) {
    DrawTextInRect(painter, f.page_subtitle_rect, PageSubtitleText(s), kSecondaryText, kFormatEllipsisLine,
                   c.fonts->small);
  }
  PaintDeviceFilterPanel(painter, c);
  PaintContentPanel(painter, c);
  PaintDeviceToolbar(painter, c);
}

void PaintDeviceListOverlay(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  const ShellFrameRects& f = s.frame;
  if (!IsDevicePage(s.active_page)) return;
  painter.save();
  if (!f.content_frame_rect.IsEmpty()) {
    const ShellRect& r = f.content_frame_rect;
    painter.setClipRect(QRect(r.left, r.top, r.Width(), r.Height()), Qt::IntersectClip);
  }
  if (s.account.devices.empty() || s.device_filter.filtered_indices.empty()) {
    DrawTextInRect(painter, f.content_rect, s.page_texts.device_list_empty_text, kSecondaryText, kFormatLineCentred,
                   c.fonts->heading);
  } else if (!f.scroll_track_rect.IsEmpty() && !f.scroll_thumb_rect.IsEmpty()) {
    FillRoundRectDip(painter, f.scroll_track_rect, c.dpi, 0xF7F3F1, 0xF7F3F1, 3);
    FillRoundRectDip(painter, f.scroll_thumb_rect, c.dpi, 0xE4DBD7, 0xE4DBD7, 3);
  }
  painter.restore();
}

}  // namespace

void PaintShellContents(QPainter& painter, const ShellRect& client, const ShellPaintContext& context) {
  FillSolidRect(painter, client, 0xFBF9FF);
  if (context.state == nullptr || context.fonts == nullptr) return;
  if (context.state->active_view != kSignInView) {
    PaintDashboard(painter, client, context);
  } else {
    PaintLoginView(painter, client, context);
  }
}

void PaintDashboard(QPainter& painter, const ShellRect& client, const ShellPaintContext& context) {
  FillVerticalGradient(painter, client, kBackground, kBackground);
  PaintSidebar(painter, context);
  PaintDashboardHeader(painter, client, context);
  PaintActivationPage(painter, context);
  PaintNoticesPage(painter, context);
  PaintAccountPage(painter, context);
  PaintCloudDiskPage(painter, context);
  PaintDeviceListOverlay(painter, context);
}

void PaintGroupFilterRows(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  if (s.device_list_tab != kGroupsTab) return;
  const auto& rows = s.frame.group_row_rects;
  const auto& groups = s.device_filter.group_counts;
  std::int32_t total = 0;
  for (const auto& group : groups) total += group.second;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    std::wstring label;
    std::int32_t count = 0;
    bool selected = false;
    if (n == 0) {
      label = L"全部分组";
      count = total;
      selected = s.device_filter.group_filter.empty();
    } else {
      if (n - 1 >= groups.size()) break;
      label = groups[n - 1].first;
      count = groups[n - 1].second;
      selected = s.device_filter.group_filter == label;
    }
    FillRoundRectDip(painter, rows[n], c.dpi, selected ? kHighlight : kWhite,
                     selected ? kHighlightBorder : kCardBorder, 9);
    const ShellRect text = {rows[n].left + ScaleForDpi(10, c.dpi), rows[n].top, rows[n].right - ScaleForDpi(10, c.dpi),
                            rows[n].bottom};
    DrawTextInRect(painter, text, label + L" (" + std::to_wstring(count) + L")", selected ? kAccent : kSecondaryText,
                   kFormatEllipsisLine, c.fonts->small);
  }
}

}  // namespace velmora::app
