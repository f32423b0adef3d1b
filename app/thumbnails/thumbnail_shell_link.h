#pragma once
// How the thumbnail wall reaches the shell's main window. Posts may come from
// any thread and go through the window's mailbox, which refuses them once
// the window is gone; the timers and the minimised test belong to the
// user-interface thread.

#include <cstdint>
#include <memory>

namespace velmora::app {

struct ShellThumbnailShutdownContext;

// The window's timers of the wall.
inline constexpr int kShellTimerThumbnailDispatch = 21576;     // 120 ms
inline constexpr int kShellTimerThumbnailDestroyStep = 21577;  // 25 ms
inline constexpr int kThumbnailDispatchIntervalMs = 120;
inline constexpr int kThumbnailDestroyStepIntervalMs = 25;

// Card actions of WM_APP + 0x14A.
inline constexpr int kThumbnailCardActionMenu = 1;
inline constexpr int kThumbnailCardActionRenew = 2;

class ThumbnailShellLink {
 public:
  virtual ~ThumbnailShellLink() = default;

  // Any thread.
  virtual bool WindowAlive() const = 0;
  // WM_APP + 0x141, no payload.
  virtual bool PostGeometryChanged() = 0;
  // WM_APP + 0x144, no payload.
  virtual bool PostStartDispatch() = 0;
  // WM_APP + 0x148: the handler owns the context from then on. A refused
  // post hands the context back.
  virtual std::unique_ptr<ShellThumbnailShutdownContext> PostShutdownDone(
      std::unique_ptr<ShellThumbnailShutdownContext> context) = 0;
  // WM_APP + 0x14A with the device id and kThumbnailCardAction*.
  virtual bool PostCardAction(std::int64_t device_id, int action) = 0;

  // User-interface thread.
  virtual void StartTimer(int id, int interval_ms) = 0;
  virtual void StopTimer(int id) = 0;
  virtual bool WindowMinimized() const = 0;
};

}  // namespace velmora::app
