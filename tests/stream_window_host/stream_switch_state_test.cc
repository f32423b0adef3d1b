#include "app/stream_window_host/stream_switch_state.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace velmora::app::stream_window_host {
namespace {

using namespace std::chrono_literals;
using Clock = StreamSwitchState::Clock;

TEST(StreamSwitchState, OneSwitchAtATimeWithRisingIds) {
  StreamSwitchState state;
  const Clock::time_point t0{};
  const auto first = state.Begin(L"quality", true, false, 42, t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(state.kind(), StreamSwitchKind::kQuality);
  EXPECT_EQ(state.TargetText(), L"1");
  EXPECT_FALSE(state.Begin(L"refresh", std::nullopt, std::nullopt, std::nullopt, t0)) << "refused while one runs";
  EXPECT_EQ(state.reason(), L"quality");
  EXPECT_TRUE(state.IsCurrent(1));
  EXPECT_TRUE(state.Finish());
  EXPECT_FALSE(state.Finish()) << "exactly one caller finishes";
  state.Clear();
  EXPECT_FALSE(state.IsCurrent(1));
  const auto second = state.Begin(nullptr, std::nullopt, std::nullopt, std::nullopt, t0);
  EXPECT_EQ(*second, 2u);
  EXPECT_EQ(state.reason(), L"manual");
  EXPECT_EQ(state.kind(), StreamSwitchKind::kOther);
  EXPECT_EQ(state.TargetText(), L"unchanged");
}

TEST(StreamSwitchState, PhaseLimitsCountFromTheRequestButTheStartsFromThePreparationsEnd) {
  const struct {
    StreamSwitchPhase phase;
    std::chrono::milliseconds limit;
    bool from_request;
    const wchar_t* reason;
  } phases[] = {
      {StreamSwitchPhase::kPreparingRestart, 5000ms, true, L"prepare_timeout"},
      {StreamSwitchPhase::kWaitingControllerStart, 3000ms, false, L"controller_start_timeout"},
      {StreamSwitchPhase::kWaitingTransport, 8000ms, true, L"transport_timeout"},
      {StreamSwitchPhase::kWaitingFirstFrame, 15000ms, true, L"first_frame_timeout"},
  };
  for (const auto& p : phases) {
    StreamSwitchState state;
    const Clock::time_point t0{};
    state.Begin(L"refresh", std::nullopt, std::nullopt, std::nullopt, t0);
    // The phase is entered late: a slow preparation came before it.
    const Clock::time_point entered = t0 + 4000ms;
    state.EnterPhase(p.phase, entered);
    const Clock::time_point due_at = (p.from_request ? t0 : entered) + p.limit;
    EXPECT_FALSE(state.DueTimeout(due_at - 1ms)) << std::wstring(p.reason).size();
    const auto due = state.DueTimeout(due_at);
    ASSERT_TRUE(due);
    EXPECT_STREQ(due->reason, p.reason);
    EXPECT_EQ(due->whole_text != nullptr, p.phase == StreamSwitchPhase::kPreparingRestart);
  }
  // A switch that keeps failing ends within 15 s of its request, whatever
  // its phases took.
  StreamSwitchState slow;
  slow.Begin(L"quality", true, false, 42, Clock::time_point{});
  slow.EnterPhase(StreamSwitchPhase::kWaitingControllerStart, Clock::time_point{} + 4900ms);
  slow.EnterPhase(StreamSwitchPhase::kWaitingTransport, Clock::time_point{} + 7000ms);
  slow.EnterPhase(StreamSwitchPhase::kWaitingFirstFrame, Clock::time_point{} + 7900ms);
  EXPECT_TRUE(slow.DueTimeout(Clock::time_point{} + 15000ms));
  StreamSwitchState idle;
  EXPECT_FALSE(idle.DueTimeout(Clock::time_point{} + 1h));
}

TEST(StreamSwitchState, StatusesMoveOrAbortTheSwitch) {
  StreamSwitchState state;
  state.Begin(L"quality", false, true, 1, Clock::time_point{});
  state.EnterPhase(StreamSwitchPhase::kWaitingTransport, Clock::time_point{});
  EXPECT_EQ(state.OnStatus(4).kind, SwitchStatusEffect::Kind::kTransportConnected);
  state.EnterPhase(StreamSwitchPhase::kWaitingFirstFrame, Clock::time_point{});
  EXPECT_EQ(state.OnStatus(5).kind, SwitchStatusEffect::Kind::kNone) << "moves once";
  const std::pair<int, const wchar_t*> aborts[] = {{7, L"controller_failed"}, {9, L"edge_error"}, {10, L"session_error"}};
  for (const auto& [kind, reason] : aborts) {
    const SwitchStatusEffect effect = state.OnStatus(kind);
    EXPECT_EQ(effect.kind, SwitchStatusEffect::Kind::kAbort);
    EXPECT_STREQ(effect.abort_reason, reason);
  }
  for (const int kind : {0, 1, 2, 3, 6, 8, 11}) EXPECT_EQ(state.OnStatus(kind).kind, SwitchStatusEffect::Kind::kNone);
}

TEST(StreamSwitchState, TextsOfASwitch) {
  EXPECT_EQ(SwitchPhaseStatusText(StreamSwitchKind::kQuality, StreamSwitchPhase::kWaitingTransport, true),
            L"切换到高清连接中...");
  EXPECT_EQ(SwitchPhaseStatusText(StreamSwitchKind::kRefresh, StreamSwitchPhase::kWaitingFirstFrame, std::nullopt),
            L"刷新画面已连接，正在等待画面...");
  EXPECT_EQ(SwitchPhaseStatusText(StreamSwitchKind::kQuality, StreamSwitchPhase::kPreparingRestart, false),
            L"正在切换到标清并重新获取画面...");
  EXPECT_EQ(SwitchIntroText(StreamSwitchKind::kOther, std::nullopt), L"正在重新获取画面中...");
  EXPECT_EQ(SwitchFailureText(StreamSwitchKind::kQuality, true, L"transport_timeout"), L"切换到高清连接超时，请重试。");
  EXPECT_EQ(SwitchFailureText(StreamSwitchKind::kQuality, false, L"controller_start_failed"), L"切换到标清失败，请重试。");
  EXPECT_EQ(SwitchFailureText(StreamSwitchKind::kRefresh, std::nullopt, L"controller_start_failed"),
            L"刷新画面失败，请重试。");
  EXPECT_EQ(SwitchFailureText(StreamSwitchKind::kRefresh, std::nullopt, L"edge_error"), L"刷新画面过程中推流链路异常，请重试。");
  EXPECT_EQ(SwitchFailureText(StreamSwitchKind::kQuality, std::nullopt, nullptr), L"切换到当前画质失败，请重试。");
  EXPECT_STREQ(StreamSwitchPhaseName(static_cast<StreamSwitchPhase>(9)), L"unknown");
  EXPECT_EQ(StreamSwitchKindFromReason(L"Refresh"), StreamSwitchKind::kOther);
}

}  // namespace
}  // namespace velmora::app::stream_window_host
