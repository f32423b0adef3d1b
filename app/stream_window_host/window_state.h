#pragma once
// The per-window state that the video window, the render thread and every
// controller callback share: the caption, the overlay's status text, the
// playback statistics and the host log, all behind one mutex that also keeps
// every host log line whole and in call order.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/foundation/shell_log.h"

namespace velmora::app::stream_window_host {

struct PlaybackStatistics {
  using Clock = std::chrono::steady_clock;

  explicit PlaybackStatistics(Clock::time_point now = Clock::now())
      : decode_fps_window_start(now), present_fps_window_start(now), last_playback_log_at(now) {}

  double decode_fps = 0;
  std::uint32_t decode_fps_frames = 0;
  Clock::time_point decode_fps_window_start;
  double present_fps = 0;
  std::uint32_t present_fps_frames = 0;
  Clock::time_point present_fps_window_start;
  Clock::time_point last_playback_log_at;
  std::uint64_t total_decoded = 0;
  std::uint64_t total_presented = 0;
  std::uint64_t present_attempts = 0;
  std::uint64_t present_skipped = 0;
  std::uint64_t present_busy = 0;
  std::uint64_t present_busy_copy = 0;
  std::uint64_t present_busy_swapchain = 0;
  std::uint64_t present_busy_context = 0;
  std::uint64_t present_busy_other = 0;
  std::uint64_t present_failed = 0;
  std::uint64_t last_presented_frame_id = 0;
  std::int32_t last_presented_poc = 0;
  std::int32_t last_presented_slice_type = -1;
  std::uint32_t last_presented_requested_refs = 0;
  std::uint32_t last_presented_requested_before = 0;
  std::uint32_t last_presented_requested_after = 0;
  std::uint32_t last_presented_refs = 0;
  std::optional<std::int32_t> last_presented_req_poc;
  std::optional<std::int32_t> last_presented_resolved_poc;
  bool last_presented_irap = false;
  bool last_presented_idr = false;
  std::wstring present_reason;
};

struct WindowState {
  std::mutex state_mutex;  // guards everything below and every host log write
  std::wstring window_title;
  std::wstring status_text;
  // Non-empty: the overlay shows a page with this heading over the status
  // text (the renderer fuse, or a connection that failed before its first
  // frame) instead of the pill.
  std::wstring overlay_heading;
  PlaybackStatistics stats;
  // The presenter that draws, as the statistics name it.
  std::wstring renderer_name = L"Presenter";
  // The shared log; empty path: lines reach only the frame-trace log.
  std::shared_ptr<ShellLogState> log;
};

}  // namespace velmora::app::stream_window_host
