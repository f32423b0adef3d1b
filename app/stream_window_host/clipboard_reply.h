#pragma once
// The device's clipboard replies and the pulls they answer. A reply is
// applied only while a pull is outstanding and younger than the time limit,
// so a reply nobody asked for (or a second one) never overwrites the user's
// clipboard.

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace velmora::app::stream_window_host {

struct ClipboardReply {
  enum class Kind {
    kNotClipboard,  // not JSON, not an object, or another type: dropped quietly
    kText,          // ok true with a string text
    kError,         // ok false; `text` holds the error ("unknown" when none)
    kInvalid,       // a clipboard reply of the wrong shape
  };
  Kind kind = Kind::kNotClipboard;
  std::string text;
};

ClipboardReply ParseClipboardReply(std::string_view text);

class ClipboardPullTracker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kReplyLimit{5000};

  void NoteRequested(Clock::time_point now) { requested_.push_back(now); }
  // True, once, for the oldest pull still within the limit.
  bool TakeReply(Clock::time_point now);

 private:
  std::deque<Clock::time_point> requested_;
};

}  // namespace velmora::app::stream_window_host
