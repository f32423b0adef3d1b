#pragma once
// How the shell window reaches the thumbnail wall: the entry points it calls
// at every relayout, scroll, page switch, refresh, sign-out and exit, and
// the handlers of the wall's messages and timers. All of them run on the
// user-interface thread and do nothing without a state.

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "app/thumbnails/thumbnail_manager.h"
#include "app/thumbnails/thumbnail_shell_link.h"
#include "app/thumbnails/thumbnail_shutdown.h"

class QWidget;

namespace velmora {
struct LeaseRecord;
}

namespace velmora::app {

struct ShellState;

struct ThumbnailWallContext {
  std::shared_ptr<ThumbnailShellLink> shell;  // null: no window
  ShellState* state = nullptr;
  QWidget* viewport = nullptr;  // null: none yet
  // How a new manager makes its cards and sessions.
  ThumbnailSlotFactories factories;
};

void SyncThumbnailManager(const ThumbnailWallContext& context);
void RelayoutThumbnailCards(const ThumbnailWallContext& context);
void SetThumbnailCardsSuspended(ShellState* state, bool suspended);
void DispatchPendingThumbnailStarts(const ThumbnailWallContext& context);
// True: a shutdown is pending (its completion comes later).
bool BeginThumbnailShutdown(const ThumbnailWallContext& context);
bool RestartThumbnailsAfterRefresh(const ThumbnailWallContext& context);
bool FinalizeThumbnailShutdown(const ThumbnailWallContext& context,
                               std::unique_ptr<ShellThumbnailShutdownContext> shutdown);
bool StepThumbnailCardDestroy(const ThumbnailWallContext& context);
// True when some device's landscape choice changed.
bool RefreshThumbnailFrameGeometry(ShellState* state);

// The parts of the wall sync that the entry points run.
void SyncThumbnailWall(ShellThumbnailManager& manager, const ThumbnailWallContext& context);
void RelayoutThumbnailWall(ShellThumbnailManager& manager, const ThumbnailWallContext& context);
bool RefreshThumbnailWallGeometry(ShellThumbnailManager& manager, ShellState& state);

// Landscape by the user's manual choice for the device, else by its frames.
bool ThumbnailLandscapeChoice(const ShellState& state, std::int64_t device_id,
                              const ShellThumbnailSlotFrameState* frame_state);
bool FrameStateIsLandscape(const ShellThumbnailSlotFrameState* frame_state);

// The dashboard's rectangle moved into the viewport's coordinates; all zero
// when there is no viewport.
ShellRect ToViewportCoordinates(const ShellState& state, const QWidget* viewport, const ShellRect& rect);

}  // namespace velmora::app
