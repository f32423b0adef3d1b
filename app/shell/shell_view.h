#pragma once
// The window's three refresh steps that every flow ends with: the layout
// (after a change of size, DPI, view, page, tab or data), the control sync
// (texts, enable states, repaint) and the view switch (window size, layout,
// which controls show, sync, repaint).

#include "app/shell_state/shell_state.h"

class QWidget;

namespace velmora::app {

void LayoutShellWindow(QWidget* window, ShellState* state);
void SyncShellControls(QWidget* window, ShellState* state);
void ApplyShellView(QWidget* window, ShellState* state);

// The window's size changed (w_param 0 restored, 1 minimised, 2
// maximised): a minimised window stops the cards, any other relays out.
void OnShellSize(QWidget* window, ShellState* state, int w_param);
// A card's frame size or rotation changed.
void OnThumbnailGeometryChanged(QWidget* window, ShellState* state);

// The window's screen or device-pixel ratio changed to `dpi` (96 × the
// ratio; 0 is taken as 96): stores it, lets the next layout fit the layout
// DPI again, sets the minimum size for it, relays out and repaints.
void HandleShellDpiChanged(QWidget* window, ShellState* state, std::uint32_t dpi);
// The smallest window of the current view, whose size is given in device
// pixels: fewer logical pixels at a ratio above 1.
void ApplyShellMinimumSize(QWidget* window, const ShellState& state);

// Shows a control, or hides it and repaints where it was.
void SetControlShown(QWidget* control, bool show);

// "[shell-startup] <event> ms_total=<T>..." timing helpers of the start-up
// and view-change lines.
std::uint64_t MsSince(std::uint64_t start, std::uint64_t now);

}  // namespace velmora::app
