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

  // A copy of the pending frame, left in place. `stream_epoch`, when given,
  // receives the stream the frame belongs to, to hand back to MarkPresented.
  std::optional<Frame> PeekPending(uint64_t* stream_epoch = nullptr) const;
  // Records the frame as presented and drops it from the slot when it is
  // still the pending one. A frame peeked before the stream restarted or the
  // slot was cleared is ignored: its id belongs to the old numbering and
  // would make the new stream's frames look stale.
  void MarkPresented(const Frame& frame, uint64_t stream_epoch);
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
  void ForgetStreamLocked();

  mutable std::mutex mutex_;
  uint64_t stream_epoch_ = 0;  // rises with every restart and clear
  std::optional<Frame> pending_;
  std::optional<Frame> presented_;  // kept for a redraw at a new size
  uint64_t last_presented_id_ = 0;
  PresentedGeometry last_presented_geometry_;
};

}  // namespace velmora::presenters
