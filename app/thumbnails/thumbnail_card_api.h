#pragma once
// What the thumbnail wall tells a dashboard card: where its windows go, what
// they show, and the steps of its teardown. The cards implement it with
// their widgets and presenters; the wall's tests put a fake behind it.

#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/shell_log.h"
#include "app/shell_state/shell_rect.h"
#include "vykrtc/decoded_video_frame.h"

class QWidget;

namespace velmora::app {

// A placement-only update: where the card's windows go.
struct ShellThumbnailCardPlacement {
  QWidget* parent = nullptr;  // the thumbnail viewport
  bool selected = false;
  bool suspended = false;
  bool visible = false;       // host and card rectangles both non-empty
  ShellRect host_rect;    // parent coordinates
  ShellRect card_rect;    // parent coordinates
  std::int32_t dpi = 96;      // 0 reads as 96
};

// A full layout: the placement plus the card's identity, texts and badge.
struct ShellThumbnailCardLayout {
  QWidget* parent = nullptr;
  std::int64_t device_id = 0;
  std::shared_ptr<ShellLogState> log_state;
  std::wstring label_text;           // the cloud number
  std::wstring footer_title;         // the display name
  std::wstring footer_subtitle;      // the lease time left, or "未租赁"
  std::wstring placeholder_caption;  // "未租赁" without an active lease
  std::int32_t badge_kind = 0;       // 0 none, 1 renewal, 2 authorised
  std::wstring badge_text;
  bool badge_actionable = false;
  bool selected = false;
  bool suspended = false;
  bool visible = false;
  ShellRect host_rect;
  ShellRect card_rect;
  std::int32_t dpi = 96;
};

// Every operation runs on the user-interface thread unless it says otherwise.
class ThumbnailCard {
 public:
  virtual ~ThumbnailCard() = default;
  virtual void ApplyLayout(ShellThumbnailCardLayout layout, bool defer) = 0;
  virtual void UpdatePlacement(const ShellThumbnailCardPlacement& placement, bool defer) = 0;
  virtual bool PlacementMatches(const ShellThumbnailCardPlacement& placement) const = 0;
  virtual bool NeedsRender() const = 0;
  // The host rectangle last applied (viewport coordinates); empty when none.
  virtual ShellRect HostRect() const = 0;
  virtual void FlushPendingRedraw(bool allow_window_redraw, bool update_now) = 0;
  virtual void SetSuspended(bool suspended) = 0;
  // Any thread; never waits for the user-interface thread.
  virtual void SubmitFrame(vykrtc::DecodedVideoFrame frame) = 0;
  // The device lost its lease: the picture goes, the card stays.
  virtual void Reset() = 0;
  // The visual detach at the start of a wall shutdown.
  virtual void Shutdown(bool reset_requested) = 0;
  // Any thread: the one-time presenter reset when the shell window is gone.
  virtual void ResetPresenter() = 0;
  virtual void Destroy() = 0;
};

}  // namespace velmora::app
