#include "app/thumbnails/card_layout_change.h"

namespace velmora::app {

CardLayoutChange AnalyzeLayoutChange(const CardLayoutValues& o, const CardLayoutValues& n, bool windows_exist) {
  CardLayoutChange c;
  c.windows_exist = windows_exist;
  c.parent_changed = o.parent != n.parent;
  c.host_size_changed = o.host_rect.Width() != n.host_rect.Width() || o.host_rect.Height() != n.host_rect.Height();
  c.card_rect_changed = !(o.card_rect == n.card_rect);
  c.card_size_changed = o.card_rect.Width() != n.card_rect.Width() || o.card_rect.Height() != n.card_rect.Height();
  c.dpi_changed = o.dpi != n.dpi;
  c.visible_changed = o.visible != n.visible;
  c.host_rect_changed = !(o.host_rect == n.host_rect);
  c.selected_changed = o.selected != n.selected;
  c.suspended_changed = o.suspended != n.suspended;
  c.chrome_changed = o.label_text != n.label_text || o.footer_title != n.footer_title ||
                     o.footer_subtitle != n.footer_subtitle || !(o.badge == n.badge);
  c.placeholder_changed = o.placeholder_caption != n.placeholder_caption;
  c.placement_changed = !windows_exist || c.parent_changed || c.host_rect_changed || c.card_rect_changed ||
                        c.dpi_changed || c.visible_changed;
  c.background_stale = !windows_exist || c.host_size_changed || c.card_rect_changed || c.dpi_changed;
  c.surface_changed = !windows_exist || c.card_size_changed || c.dpi_changed || c.visible_changed;
  return c;
}

CardRefreshDecision DecideLayoutRefresh(const CardLayoutChange& c, bool host_visible, bool presented) {
  CardRefreshDecision d;
  d.reapply_regions = c.host_size_changed || c.placement_changed || c.card_size_changed || c.selected_changed ||
                      c.chrome_changed || !host_visible;
  d.redraw_host = c.dpi_changed || c.card_rect_changed || c.host_size_changed || c.placement_changed || !host_visible;
  d.redraw_badge = d.redraw_host || c.selected_changed || c.chrome_changed;
  d.redraw_preview = c.card_size_changed || c.dpi_changed || c.visible_changed || c.placeholder_changed || !presented;
  d.any = d.redraw_host || d.redraw_badge || d.redraw_preview;
  return d;
}

}  // namespace velmora::app
