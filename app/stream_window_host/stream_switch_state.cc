#include "app/stream_window_host/stream_switch_state.h"

#include <cwchar>

namespace velmora::app::stream_window_host {
namespace {

using namespace std::chrono_literals;

bool Same(const wchar_t* a, const wchar_t* b) { return a != nullptr && std::wcscmp(a, b) == 0; }

std::wstring Subject(StreamSwitchKind kind, std::optional<bool> target) {
  return kind == StreamSwitchKind::kQuality ? L"切换到" + QualityLabel(target) : L"刷新画面";
}

}  // namespace

const wchar_t* StreamSwitchPhaseName(StreamSwitchPhase phase) {
  switch (phase) {
    case StreamSwitchPhase::kIdle:
      return L"idle";
    case StreamSwitchPhase::kRequested:
      return L"requested";
    case StreamSwitchPhase::kPreparingRestart:
      return L"preparing_restart";
    case StreamSwitchPhase::kWaitingControllerStart:
      return L"waiting_controller_start";
    case StreamSwitchPhase::kWaitingTransport:
      return L"waiting_transport";
    case StreamSwitchPhase::kWaitingFirstFrame:
      return L"waiting_first_frame";
  }
  return L"unknown";
}

StreamSwitchKind StreamSwitchKindFromReason(const wchar_t* reason) {
  if (Same(reason, L"refresh")) return StreamSwitchKind::kRefresh;
  if (Same(reason, L"quality")) return StreamSwitchKind::kQuality;
  return StreamSwitchKind::kOther;
}

std::wstring QualityLabel(std::optional<bool> target) {
  if (!target) return L"当前画质";
  return *target ? L"高清" : L"标清";
}

std::wstring SwitchIntroText(StreamSwitchKind kind, std::optional<bool> target) {
  switch (kind) {
    case StreamSwitchKind::kRefresh:
      return L"正在刷新画面...";
    case StreamSwitchKind::kQuality:
      return L"正在切换到" + QualityLabel(target) + L"并重新获取画面...";
    default:
      return L"正在重新获取画面中...";
  }
}

std::wstring SwitchPhaseStatusText(StreamSwitchKind kind, StreamSwitchPhase phase, std::optional<bool> target) {
  const std::wstring subject = Subject(kind, target);
  switch (phase) {
    case StreamSwitchPhase::kWaitingControllerStart:
      return subject + L"启动中...";
    case StreamSwitchPhase::kWaitingTransport:
      return subject + L"连接中...";
    case StreamSwitchPhase::kWaitingFirstFrame:
      return subject + L"已连接，正在等待画面...";
    default:
      return SwitchIntroText(kind, target);
  }
}

std::wstring SwitchFailureText(StreamSwitchKind kind, std::optional<bool> target, const wchar_t* reason) {
  static constexpr struct {
    const wchar_t* reason;
    const wchar_t* suffix;
  } kSuffixes[] = {
      {L"controller_start_timeout", L"启动超时，请重试。"},
      {L"transport_timeout", L"连接超时，请重试。"},
      {L"first_frame_timeout", L"画面超时，请重试。"},
      {L"controller_failed", L"失败，请重试。"},
      {L"edge_error", L"过程中推流链路异常，请重试。"},
      {L"session_error", L"过程中会话异常，请重试。"},
      {L"start_post_failed", L"启动失败，请重试。"},
      {L"reset_failed", L"准备失败，请重试。"},
  };
  const std::wstring subject = Subject(kind, target);
  for (const auto& entry : kSuffixes) {
    if (Same(reason, entry.reason)) return subject + entry.suffix;
  }
  return kind == StreamSwitchKind::kQuality ? subject + L"失败，请重试。" : L"刷新画面失败，请重试。";
}

std::optional<std::uint64_t> StreamSwitchState::Begin(const wchar_t* reason, std::optional<bool> target,
                                                      std::optional<bool> previous,
                                                      std::optional<std::int64_t> device_id, Clock::time_point now) {
  bool expected = false;
  if (!in_progress_.compare_exchange_strong(expected, true)) return std::nullopt;
  const std::uint64_t id = request_id_.load() + 1;
  request_id_.store(id);
  kind_ = StreamSwitchKindFromReason(reason);
  reason_ = reason != nullptr ? reason : L"manual";
  target_ = target;
  previous_ = previous;
  device_id_ = device_id;
  requested_at_ = now;
  EnterPhase(StreamSwitchPhase::kRequested, now);
  return id;
}

void StreamSwitchState::EnterPhase(StreamSwitchPhase phase, Clock::time_point now) {
  phase_ = phase;
  phase_started_at_ = now;
}

std::optional<SwitchTimeout> StreamSwitchState::DueTimeout(Clock::time_point now) const {
  if (!in_progress()) return std::nullopt;
  // The whole switch is held to limits counted from the request, so a
  // failing one says so within 15 s. Only the start counts from the end of
  // the preparation, which alone may take its whole 5 s.
  const auto since_request = now - requested_at_;
  switch (phase_) {
    case StreamSwitchPhase::kPreparingRestart:
      if (since_request >= 5000ms) return SwitchTimeout{L"prepare_timeout", kPrepareTimeoutText};
      break;
    case StreamSwitchPhase::kWaitingControllerStart:
      if (now - phase_started_at_ >= 3000ms) return SwitchTimeout{L"controller_start_timeout", nullptr};
      break;
    case StreamSwitchPhase::kWaitingTransport:
      if (since_request >= 8000ms) return SwitchTimeout{L"transport_timeout", nullptr};
      break;
    case StreamSwitchPhase::kWaitingFirstFrame:
      if (since_request >= 15000ms) return SwitchTimeout{L"first_frame_timeout", nullptr};
      break;
    default:
      break;
  }
  return std::nullopt;
}

SwitchStatusEffect StreamSwitchState::OnStatus(int status_kind) const {
  switch (status_kind) {
    case 4:
    case 5:
      if (phase_ == StreamSwitchPhase::kWaitingFirstFrame) return {};
      return {SwitchStatusEffect::Kind::kTransportConnected, nullptr};
    case 7:
      return {SwitchStatusEffect::Kind::kAbort, L"controller_failed"};
    case 9:
      return {SwitchStatusEffect::Kind::kAbort, L"edge_error"};
    case 10:
      return {SwitchStatusEffect::Kind::kAbort, L"session_error"};
    default:
      return {};
  }
}

void StreamSwitchState::Clear() {
  phase_ = StreamSwitchPhase::kIdle;
  kind_ = StreamSwitchKind::kNone;
  reason_.clear();
  target_.reset();
  previous_.reset();
  device_id_.reset();
}

std::int64_t StreamSwitchState::ElapsedMs(Clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - requested_at_).count();
}

std::wstring StreamSwitchState::TargetText() const {
  if (!target_) return L"unchanged";
  return *target_ ? L"1" : L"0";
}

}  // namespace velmora::app::stream_window_host
