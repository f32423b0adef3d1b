#include "app/stream_window_host/playback_statistics.h"

#include <cstdio>
#include <sstream>

#include "app/stream_window_host/host_identity.h"

namespace velmora::app::stream_window_host {
namespace {

using namespace std::chrono_literals;

constexpr auto kRateWindow = 500ms;

// Closes a rate window of at least 500 ms; true when it did.
bool CloseRateWindow(double& fps, std::uint32_t& frames, StatsClock::time_point& start, StatsClock::time_point now) {
  const auto elapsed = now - start;
  if (elapsed < kRateWindow) return false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  fps = ms > 0 ? frames * 1000.0 / static_cast<double>(ms) : 0.0;
  frames = 0;
  start = now;
  return true;
}

std::wstring Fixed1(double value) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%.1f", value);
  return text;
}

std::wstring OptionalText(const std::optional<std::int32_t>& value) {
  return value ? std::to_wstring(*value) : L"none";
}

void CopyPresentedFacts(PlaybackStatistics& stats, const presenters::PresenterRenderResult& result) {
  stats.last_presented_frame_id = result.frame_id;
  stats.last_presented_poc = result.poc;
  stats.last_presented_slice_type = result.slice_type;
  stats.last_presented_requested_refs = result.requested_refs;
  stats.last_presented_requested_before = result.requested_before;
  stats.last_presented_requested_after = result.requested_after;
  stats.last_presented_refs = result.refs;
  stats.last_presented_req_poc = result.requested_poc;
  stats.last_presented_resolved_poc = result.resolved_poc;
  stats.last_presented_irap = result.irap;
  stats.last_presented_idr = result.idr;
}

void ClassifyPresentBusy(PlaybackStatistics& stats, const std::wstring& reason) {
  if (reason.find(L"present_copy_fence_busy") != std::wstring::npos) {
    ++stats.present_busy_copy;
  } else if (reason.find(L"present_swapchain_waitable_not_ready") != std::wstring::npos) {
    ++stats.present_busy_swapchain;
  } else if (reason.find(L"present_frame_context_busy") != std::wstring::npos) {
    ++stats.present_busy_context;
  } else {
    ++stats.present_busy_other;
  }
}

}  // namespace

std::wstring BuildPlaybackNotice(const WindowState& state) {
  return L"First frame displayed. Decoder is live.\r\nRenderer: " + state.renderer_name + L"\r\nDecode FPS: " +
         Fixed1(state.stats.decode_fps) + L"\r\nPresent FPS: " + Fixed1(state.stats.present_fps) + L"\r\nBuild: " +
         BuildLabel();
}

std::optional<std::wstring> BuildPlaybackLine(WindowState& state, const wchar_t* source, StatsClock::time_point now) {
  PlaybackStatistics& s = state.stats;
  if (now - s.last_playback_log_at <= 1s) return std::nullopt;
  s.last_playback_log_at = now;
  std::wostringstream line;  // the default format: six significant digits
  line << L"[playback] source=" << source << L" renderer=" << state.renderer_name << L" decode_fps=" << s.decode_fps
       << L" present_fps=" << s.present_fps << L" total_decoded=" << s.total_decoded << L" total_presented="
       << s.total_presented << L" present_attempts=" << s.present_attempts << L" present_skipped="
       << s.present_skipped << L" present_busy=" << s.present_busy << L" present_busy_copy=" << s.present_busy_copy
       << L" present_busy_swapchain=" << s.present_busy_swapchain << L" present_busy_context="
       << s.present_busy_context << L" present_busy_other=" << s.present_busy_other << L" present_failed="
       << s.present_failed << L" last_presented_frame_id=" << s.last_presented_frame_id << L" last_presented_poc="
       << s.last_presented_poc << L" last_presented_slice_type=" << s.last_presented_slice_type
       << L" last_presented_requested_refs=" << s.last_presented_requested_refs
       << L" last_presented_requested_before=" << s.last_presented_requested_before
       << L" last_presented_requested_after=" << s.last_presented_requested_after << L" last_presented_refs="
       << s.last_presented_refs << L" last_presented_req_poc=" << OptionalText(s.last_presented_req_poc)
       << L" last_presented_resolved_poc=" << OptionalText(s.last_presented_resolved_poc)
       << L" last_presented_irap=" << (s.last_presented_irap ? 1 : 0) << L" last_presented_idr="
       << (s.last_presented_idr ? 1 : 0) << L" present_reason=" << s.present_reason;
  return line.str();
}

std::optional<std::wstring> CountDecodedFrameLocked(WindowState& state, StatsClock::time_point now) {
  PlaybackStatistics& s = state.stats;
  ++s.total_decoded;
  ++s.decode_fps_frames;
  if (CloseRateWindow(s.decode_fps, s.decode_fps_frames, s.decode_fps_window_start, now)) {
    state.status_text = BuildPlaybackNotice(state);
  }
  return BuildPlaybackLine(state, L"decode", now);
}

std::optional<std::wstring> NotePresentedFrameLocked(WindowState& state, const presenters::PresenterRenderResult& result,
                                                     StatsClock::time_point now) {
  PlaybackStatistics& s = state.stats;
  CopyPresentedFacts(s, result);
  s.present_reason = result.failure;
  ++s.total_presented;
  ++s.present_fps_frames;
  if (CloseRateWindow(s.present_fps, s.present_fps_frames, s.present_fps_window_start, now)) {
    state.status_text = BuildPlaybackNotice(state);
  }
  return BuildPlaybackLine(state, L"present", now);
}

std::optional<std::wstring> NotePresentSkippedLocked(WindowState& state, const presenters::PresenterRenderResult& result,
                                                     StatsClock::time_point now) {
  ++state.stats.present_skipped;
  state.stats.present_reason = result.failure;
  return BuildPlaybackLine(state, L"present-skipped", now);
}

std::optional<std::wstring> NotePresentBusyLocked(WindowState& state, const presenters::PresenterRenderResult& result,
                                                  StatsClock::time_point now) {
  ++state.stats.present_busy;
  state.stats.present_reason = result.failure;
  ClassifyPresentBusy(state.stats, result.failure);
  return BuildPlaybackLine(state, L"present-busy", now);
}

std::optional<std::wstring> NotePresentFailedLocked(WindowState& state, const presenters::PresenterRenderResult& result,
                                                    StatsClock::time_point now,
                                                    std::optional<std::wstring>* failure_line) {
  ++state.stats.present_failed;
  state.stats.present_reason = result.failure;
  if (!result.failure.empty() && failure_line != nullptr) {
    *failure_line = L"[present-failed] reason=" + result.failure + L" frame=" + std::to_wstring(result.display_width) +
                    L"x" + std::to_wstring(result.display_height) + L" frame_id=" + std::to_wstring(result.frame_id);
  }
  return BuildPlaybackLine(state, L"present-failed", now);
}

void CountPresentAttemptLocked(WindowState& state) { ++state.stats.present_attempts; }

}  // namespace velmora::app::stream_window_host
