#pragma once
// The main window's painting: the sign-in view, or the dashboard's fixed
// parts (sidebar, header band, the device page's filter panel, content
// panel, toolbar, empty-list text and scroll bar) and the activation, cloud
// drive, notices and personal-centre pages. Painting only reads the state:
// every text was prepared by the control sync, every rectangle by the
// layout; an empty rectangle or text is skipped.

#include <cstdint>
#include <functional>

#include "app/shell/paint/shell_fonts.h"
#include "app/shell_state/shell_rect.h"

class QPainter;

namespace velmora::app {

struct ShellState;

struct ShellPaintContext {
  const ShellState* state = nullptr;
  const ShellFonts* fonts = nullptr;
  std::int32_t dpi = 96;  // DIP to logical pixels
  bool search_edit_exists = true;
  // The sign-in edits as the painter frames them.
  ShellRect phone_edit_rect;
  bool phone_edit_focused = false;
  ShellRect second_edit_rect;  // the password or the SMS-code edit
  bool second_edit_focused = false;
  // The feature pages' push-target panel of the cloud-drive page.
  std::function<void(QPainter&, std::int32_t dpi, const ShellState&)> paint_push_target_panel;
};

// Fills the client and paints the current view.
void PaintShellContents(QPainter& painter, const ShellRect& client, const ShellPaintContext& context);

void PaintDashboard(QPainter& painter, const ShellRect& client, const ShellPaintContext& context);
void PaintLoginView(QPainter& painter, const ShellRect& client, const ShellPaintContext& context);
void PaintActivationPage(QPainter& painter, const ShellPaintContext& context);
void PaintCloudDiskPage(QPainter& painter, const ShellPaintContext& context);
void PaintNoticesPage(QPainter& painter, const ShellPaintContext& context);
void PaintAccountPage(QPainter& painter, const ShellPaintContext& context);
void PaintGroupFilterRows(QPainter& painter, const ShellPaintContext& context);

}  // namespace velmora::app
