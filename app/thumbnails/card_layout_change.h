#pragma once
// What a new layout changes about a card, and which repaints that change
// needs: pure functions, so that a card asks for exactly the redraws a
// change calls for.

#include <cstdint>
#include <string>

#include "app/shell_state/shell_rect.h"
#include "app/thumbnails/card_geometry.h"

class QWidget;

namespace velmora::app {

// The card's values as applied (old) and as the layout brings them (new).
struct CardLayoutValues {
  QWidget* parent = nullptr;
  ShellRect host_rect;  // parent coordinates
  ShellRect card_rect;  // host coordinates
  std::int32_t dpi = 96;
  bool visible = false;
  bool selected = false;
  bool suspended = false;
  std::wstring label_text;
  std::wstring footer_title;
  std::wstring footer_subtitle;
  std::wstring placeholder_caption;
  CardBadge badge;
};

struct CardLayoutChange {
  bool windows_exist = false;
  bool parent_changed = false;
  bool host_size_changed = false;
  bool card_rect_changed = false;
  bool card_size_changed = false;
  bool dpi_changed = false;
  bool visible_changed = false;
  bool host_rect_changed = false;
  bool selected_changed = false;
  bool suspended_changed = false;
  bool chrome_changed = false;
  bool placeholder_changed = false;
  bool placement_changed = false;
  bool background_stale = false;
  bool surface_changed = false;
};

struct CardRefreshDecision {
  bool reapply_regions = false;
  bool redraw_host = false;
  bool redraw_badge = false;
  bool redraw_preview = false;
  bool any = false;
};

CardLayoutChange AnalyzeLayoutChange(const CardLayoutValues& old_values, const CardLayoutValues& new_values,
                                     bool windows_exist);
CardRefreshDecision DecideLayoutRefresh(const CardLayoutChange& change, bool host_visible, bool presented);

}  // namespace velmora::app
