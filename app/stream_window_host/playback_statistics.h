#pragma once
// Counting decoded and presented frames: the decode and present rates over
// windows of at least 500 ms, the reasons of presents that did not happen,
// the first-frame notice the overlay shows, and a "[playback]" line at most
// once a second across all sources. Every function expects the window
// state's mutex held; `now` is passed in so that tests choose the time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/stream_window_host/window_state.h"

namespace velmora::app::stream_window_host {

// The facts of one render call that the statistics keep.
struct PresentFacts {
  int code = 1;  // 0 presented, 1 nothing presented, 2 not ready (busy), 3 failed
  std::uint64_t frame_id = 0;
  int display_width = 0;
  int display_height = 0;
  std::int32_t poc = 0;
  std::int32_t slice_type = -1;
  std::uint32_t requested_refs = 0;
  std::uint32_t requested_before = 0;
  std::uint32_t requested_after = 0;
  std::uint32_t refs = 0;
  std::optional<std::int32_t> requested_poc;
  std::optional<std::int32_t> resolved_poc;
  bool irap = false;
  bool idr = false;
  std::wstring failure;
  bool needs_recovery = false;
};

using StatsClock = std::chrono::steady_clock;

// Each returns the "[playback]" line when one is due.
std::optional<std::wstring> CountDecodedFrameLocked(WindowState& state, StatsClock::time_point now);
std::optional<std::wstring> NotePresentedFrameLocked(WindowState& state, const PresentFacts& result,
                                                     StatsClock::time_point now);
std::optional<std::wstring> NotePresentSkippedLocked(WindowState& state, const PresentFacts& result,
                                                     StatsClock::time_point now);
std::optional<std::wstring> NotePresentBusyLocked(WindowState& state, const PresentFacts& result,
                                                  StatsClock::time_point now);
// `failure_line` gets "[present-failed] ..." when the result names a failure.
std::optional<std::wstring> NotePresentFailedLocked(WindowState& state, const PresentFacts& result,
                                                    StatsClock::time_point now,
                                                    std::optional<std::wstring>* failure_line);
void CountPresentAttemptLocked(WindowState& state);

std::optional<std::wstring> BuildPlaybackLine(WindowState& state, const wchar_t* source, StatsClock::time_point now);
// The first-frame notice: renderer, both rates and the build.
std::wstring BuildPlaybackNotice(const WindowState& state);

}  // namespace velmora::app::stream_window_host
