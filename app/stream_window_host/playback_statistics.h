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

#include "app/presenters/presenter_records.h"
#include "app/stream_window_host/window_state.h"

namespace velmora::app::stream_window_host {

using StatsClock = std::chrono::steady_clock;

// Each returns the "[playback]" line when one is due.
std::optional<std::wstring> CountDecodedFrameLocked(WindowState& state, StatsClock::time_point now);
std::optional<std::wstring> NotePresentedFrameLocked(WindowState& state, const presenters::PresenterRenderResult& result,
                                                     StatsClock::time_point now);
std::optional<std::wstring> NotePresentSkippedLocked(WindowState& state, const presenters::PresenterRenderResult& result,
                                                     StatsClock::time_point now);
std::optional<std::wstring> NotePresentBusyLocked(WindowState& state, const presenters::PresenterRenderResult& result,
                                                  StatsClock::time_point now);
// `failure_line` gets "[present-failed] ..." when the result names a failure.
std::optional<std::wstring> NotePresentFailedLocked(WindowState& state, const presenters::PresenterRenderResult& result,
                                                    StatsClock::time_point now,
                                                    std::optional<std::wstring>* failure_line);
void CountPresentAttemptLocked(WindowState& state);

std::optional<std::wstring> BuildPlaybackLine(WindowState& state, const wchar_t* source, StatsClock::time_point now);
// The first-frame notice: renderer, both rates and the build.
std::wstring BuildPlaybackNotice(const WindowState& state);

}  // namespace velmora::app::stream_window_host
