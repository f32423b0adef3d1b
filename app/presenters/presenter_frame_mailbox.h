#pragma once
// The presenter's one-slot mailbox: a submit only stores the frame, and the
// renderer always draws the newest one. Frames are ordered by their frame id,
// which rises by one for every decoded frame of a stream and starts at 1.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "vykrtc/decoded_video_frame.h"

namespace velmora::presenters {

struct PresentedGeometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;
  friend bool operator==(const PresentedGeometry&, const PresentedGeometry&) = default;
};

class PresenterFrameMailbox {
 public:
  using Frame = vykrtc::DecodedVideoFrame;

  // True when the frame was stored. A refusal leaves the slot as it was and
  // gives "submit_stale_frame:<id>" (not newer than the last presented frame)
  // or "submit_non_monotonic_frame:<id>" (not newer than the pending one).
  // A frame numbered 1 opens a new stream: what the slot knew of the old one
  // is forgotten first, so a restarted decoder is not refused for good.
  bool Submit(const Frame& frame, std::string* refusal);

  std::optional<Frame> PeekPending() const;
  // Records the frame as presented and drops it from the slot when it is
  // still the pending one.
  void MarkPresented(const Frame& frame);
  // Makes the last presented frame pending again when nothing newer waits, so
  // a drawable that changed size can be drawn again without a new frame.
  bool RepostPresented();
  void Clear();

  bool HasFrame() const;
  bool HasPending() const;
  int32_t PendingCount() const;
  uint64_t LastPresentedId() const;
  PresentedGeometry LastPresentedGeometry() const;
  // The geometry a window point is mapped against: the pending frame's, else
  // the last presented one's.
  PresentedGeometry MappingGeometry() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Frame> pending_;
  std::optional<Frame> presented_;  // kept for a redraw at a new size
  uint64_t last_presented_id_ = 0;
  PresentedGeometry last_presented_geometry_;
};

}  // namespace velmora::presenters
