#pragma once
// What a dashboard thumbnail session is started with: the booking facts and
// the callbacks through which it reports to its card's start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vykrtc/decoded_video_frame.h"
#include "vykrtc/runtime.h"

namespace velmora::app {

struct ShellThumbnailSessionConfig {
  std::string api_base_url;    // must not be empty
  std::string user_token;      // must not be empty
  std::string transport_mode;  // "direct" or "turn"; empty means "direct"
  bool use_pro_token = false;
  std::int64_t device_id = 0;  // must be greater than 0
  // The wall's shared runtime; empty: the run makes a private one.
  std::shared_ptr<vykrtc::Runtime> shared_runtime;
  // Counted from the offer's sending: an edge that has not answered by the
  // first, or a stream that has shown no frame by the second, ends the run
  // (its card is then started again).
  std::chrono::milliseconds answer_deadline{15000};
  std::chrono::milliseconds first_frame_deadline{30000};
};

// Each is called only when set. on_offer_ready and on_run_end run on the
// session's run thread, on_first_frame and on_frame on the media library's
// frame thread (never after a stop was requested), on_log on any thread and
// possibly on several at once.
struct ShellThumbnailSessionCallbacks {
  // Once per run, right after the wait for the local offer.
  std::function<void(bool has_offer)> on_offer_ready;
  std::function<void()> on_first_frame;
  // Once per run, the last thing its thread does; IsRunning() is already
  // false then.
  std::function<void(bool has_offer, bool saw_first_frame, bool stop_requested)> on_run_end;
  // Every decoded frame; the record shares the decoded picture, so the
  // callback may keep it beyond the call. Must never wait for the UI thread.
  std::function<void(vykrtc::DecodedVideoFrame frame)> on_frame;
  std::function<void(std::wstring line)> on_log;
};

}  // namespace velmora::app
