#include "app/stream_window_host/playback_statistics.h"

#include <gtest/gtest.h>

namespace velmora::app::stream_window_host {
namespace {

using namespace std::chrono_literals;

presenters::PresenterRenderResult Result(int code, std::wstring failure = {}) {
  presenters::PresenterRenderResult facts;
  facts.code = code;
  facts.frame_id = 7;
  facts.display_width = 720;
  facts.display_height = 1280;
  facts.failure = std::move(failure);
  return facts;
}

TEST(PlaybackStatistics, RatesCloseAfterHalfASecondAndRefreshTheNotice) {
  const StatsClock::time_point t0{};
  WindowState state;
  state.stats = PlaybackStatistics(t0);
  state.renderer_name = L"Software Presenter";
  for (int i = 0; i < 14; ++i) CountDecodedFrameLocked(state, t0 + std::chrono::milliseconds(10 * i));
  EXPECT_EQ(state.stats.decode_fps, 0.0);
  CountDecodedFrameLocked(state, t0 + 500ms);
  EXPECT_DOUBLE_EQ(state.stats.decode_fps, 30.0);
  EXPECT_EQ(state.stats.total_decoded, 15u);
  EXPECT_NE(state.status_text.find(L"Renderer: Software Presenter\r\nDecode FPS: 30.0"), std::wstring::npos)
      << std::string(state.status_text.begin(), state.status_text.end());
}

TEST(PlaybackStatistics, OnePlaybackLineASecondAcrossSources) {
  const StatsClock::time_point t0{};
  WindowState state;
  state.stats = PlaybackStatistics(t0);
  EXPECT_FALSE(CountDecodedFrameLocked(state, t0 + 1s)) << "only after more than a second";
  const auto line = NotePresentedFrameLocked(state, Result(0), t0 + 1s + 1ms);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind(L"[playback] source=present renderer=", 0), 0u);
  EXPECT_NE(line->find(L" total_presented=1 "), std::wstring::npos);
  EXPECT_NE(line->find(L" last_presented_req_poc=none "), std::wstring::npos);
  EXPECT_FALSE(CountDecodedFrameLocked(state, t0 + 2s)) << "the same clock serves every source";
  EXPECT_TRUE(NotePresentSkippedLocked(state, Result(1), t0 + 2s + 2ms));
}

TEST(PlaybackStatistics, BusyAndFailedPresentsAreClassified) {
  WindowState state;
  const StatsClock::time_point now = state.stats.last_playback_log_at;
  NotePresentBusyLocked(state, Result(2, L"present_frame_context_busy:index=1"), now);
  NotePresentBusyLocked(state, Result(2, L"gl_surface_not_exposed"), now);
  EXPECT_EQ(state.stats.present_busy, 2u);
  EXPECT_EQ(state.stats.present_busy_context, 1u);
  EXPECT_EQ(state.stats.present_busy_other, 1u);
  std::optional<std::wstring> failure_line;
  NotePresentFailedLocked(state, Result(3), now, &failure_line);
  EXPECT_FALSE(failure_line) << "no line for an empty failure";
  NotePresentFailedLocked(state, Result(3, L"gl_context_lost"), now, &failure_line);
  EXPECT_EQ(failure_line, L"[present-failed] reason=gl_context_lost frame=720x1280 frame_id=7");
  EXPECT_EQ(state.stats.present_failed, 2u);
  EXPECT_EQ(state.stats.present_reason, L"gl_context_lost");
}

}  // namespace
}  // namespace velmora::app::stream_window_host
