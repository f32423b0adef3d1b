#pragma once
// The seam between the shell window and the dashboard's thumbnail wall: the
// live cards of the device page. The window calls these entry points at the
// moments its relayout, scrolling, selection, refresh, sign-out and exit
// need; the implementation chosen at the composition root does the rest.
//
// Contract for implementations:
// - Everything runs on the user-interface thread. Worker threads reach the
//   window only through ShellWindow::mailbox() with the wall's messages:
//   kShellMsgThumbnailGeometryChanged (a card's frame size or rotation
//   changed), kShellMsgThumbnailDispatch (start more cards),
//   kShellMsgThumbnailShutdownDone (payload: the wall's own shutdown record,
//   handed back to FinishShutdown) and kShellMsgThumbnailCardAction (wparam
//   the device id, lparam 1 for the card's menu button, 2 for its badge).
// - The main window's timers kThumbnailDispatchTimer (120 ms) and
//   kThumbnailDestroyTimer (25 ms) belong to the wall: it arms and kills them
//   with ShellWindow::SetShellTimer / KillShellTimer, and their ticks come
//   back as DispatchPendingStarts and StepCardDestroy. The window kills the
//   dispatch timer itself when it is minimised, exits or signs out.
// - Mouse input over the viewport and the cards, except a press on a card's
//   own controls, must reach the main window (the window routes card clicks,
//   wheel turns and scroll-bar drags itself).
// - The wall reads the layout's card_rects_by_device (the card's frame) and
//   preview_rects_by_device (its picture), both in main-window client
//   coordinates, and the selection, leases and preferences of ShellState.

#include <cstdint>
#include <memory>

#include "app/shell/shell_mailbox.h"

class QWidget;

namespace velmora::app {

class ShellWindow;
struct ShellState;

inline constexpr int kThumbnailDispatchTimer = 21576;
inline constexpr int kThumbnailDestroyTimer = 21577;

class ThumbnailWall {
 public:
  virtual ~ThumbnailWall() = default;

  // Creates the viewport child window that holds the cards (hidden).
  virtual void CreateViewport(ShellWindow& window, ShellState& state) = 0;
  // The viewport, or null before it is made.
  virtual QWidget* Viewport() const = 0;
  // After every relayout, in this order: move or hide the viewport without
  // redrawing, bring the card set in line with the device page, repaint
  // what the viewport left.
  virtual void PlaceViewport(ShellWindow& window, ShellState& state) = 0;
  virtual void Sync(ShellWindow& window, ShellState& state) = 0;
  virtual void InvalidateViewportArea(ShellWindow& window, ShellState& state) = 0;
  // Re-places the cards from the current rectangles (scroll, selection,
  // filter or orientation change).
  virtual void RelayoutCards(ShellWindow& window, ShellState& state) = 0;
  // The shell is minimised or exits: cards stop presenting.
  virtual void SetCardsSuspended(ShellState& state, bool suspended) = 0;
  virtual void DispatchPendingStarts(ShellWindow& window, ShellState& state) = 0;

  // Whether a wall with live cards exists (a shutdown has something to stop).
  virtual bool HasManager() const = 0;
  // Starts stopping every card. True when the stop completes later (then
  // kShellMsgThumbnailShutdownDone follows, or is already due); false when
  // nothing was running or everything stopped at once.
  virtual bool BeginShutdown(ShellWindow& window, ShellState& state) = 0;
  // The shutdown record came back: true when the shutdown is complete, false
  // when cards are left for StepCardDestroy.
  virtual bool FinishShutdown(ShellWindow& window, ShellState& state,
                              std::unique_ptr<ShellMessagePayload> record) = 0;
  // One card per tick of the destroy timer; true when the last is gone.
  virtual bool StepCardDestroy(ShellWindow& window, ShellState& state) = 0;
  // After a refresh: restart the cards on the new lists; true when that is
  // done or under way.
  virtual bool RestartAfterRefresh(ShellWindow& window, ShellState& state) = 0;
  // Copies the cards' last frame sizes into the state's frame caches and
  // decides each card's orientation; true when anything changed.
  virtual bool RefreshFrameGeometry(ShellState& state) = 0;
  // Whether a point over card `device_index` (client coordinates) lies on
  // the card's menu button or actionable badge.
  virtual bool HitTestCardControl(const ShellState& state, std::int32_t device_index, std::int32_t x,
                                  std::int32_t y) const = 0;
};

}  // namespace velmora::app
