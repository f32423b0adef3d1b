#include "app/shell/pages/push_panel_painter.h"

#include <algorithm>

#include <QPainter>

#include "app/shell/logic/shell_dpi.h"
#include "app/shell/pages/push_panel_geometry.h"
#include "app/shell/pages/push_targets.h"
#include "app/shell/paint/shell_fonts.h"
#include "app/shell/paint/shell_paint.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

// The panel's page rectangles.
constexpr std::size_t kPanelSlot = 14;
constexpr std::size_t kTitleSlot = 15;
constexpr std::size_t kHintSlot = 16;
constexpr std::size_t kEmptySlot = 17;
constexpr std::size_t kSummarySlot = 18;

constexpr ColorRef Rgb(int r, int g, int b) {
  return static_cast<ColorRef>(r) | (static_cast<ColorRef>(g) << 8) | (static_cast<ColorRef>(b) << 16);
}

}  // namespace

void PaintPushTargetPanel(QPainter& painter, std::int32_t dpi, const ShellState& state) {
  const auto& page = state.frame.page_rects;
  const ShellRect& panel = page[kPanelSlot];
  if (panel.IsEmpty()) return;
  auto S = [dpi](int value) { return ScaleForDpi(value, dpi); };
  const ColorRef ink = Rgb(42, 35, 48);
  const ColorRef muted = Rgb(116, 104, 127);
  const QFont title_font = MakeShellFont(16, 400, dpi);
  const QFont small_font = MakeShellFont(13, 400, dpi);
  const CloudDiskTargetTexts texts = BuildCloudDiskTargetTexts(state);

  FillRoundRect(painter, panel, Rgb(255, 255, 255), Rgb(237, 227, 234), S(16));
  DrawTextInRect(painter, page[kTitleSlot], texts.panel_title, ink, kFormatLine, title_font);
  DrawTextInRect(painter, page[kHintSlot], texts.panel_hint, muted, kFormatEllipsisLine, small_font);

  const std::vector<PushTarget> targets = CollectPushTargets(state);
  const std::vector<ShellRect>& tiles = state.frame.push_target_rects;
  if (targets.empty() || tiles.empty()) {
    DrawTextInRect(painter, page[kEmptySlot], texts.panel_empty, muted, kFormatWrap, small_font);
    return;
  }
  const std::size_t shown = std::min(targets.size(), tiles.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const ShellRect& tile = tiles[i];
    FillRoundRect(painter, tile, Rgb(255, 247, 249), Rgb(240, 225, 231), S(10));
    const PushTargetTileLines lines =
        LayoutPushTargetTileLines(tile, dpi, state.line_heights.small);
    DrawTextInRect(painter, lines.name, targets[i].label, ink, kFormatEllipsisLine, small_font);
    DrawTextInRect(painter, lines.number, targets[i].cloud_no_text, muted, kFormatEllipsisLine,
                   small_font);
  }
  const std::wstring line = BuildPushTargetSummaryLine(texts.panel_skipped, static_cast<int>(shown),
                                                       static_cast<int>(targets.size()));
  if (!line.empty() && page[kSummarySlot].Height() > 0) {
    DrawTextInRect(painter, page[kSummarySlot], line, muted, kFormatEllipsisLine, small_font);
  }
}

}  // namespace velmora::app
