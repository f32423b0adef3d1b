#pragma once
// The phase machine of a stream switch (a quality change or a refresh that
// restarts the stream in place), free of windows and sessions: the request,
// its phases, the time limit of each phase (counted from the request, but
// the start's from the end of the preparation), what a controller status
// does to it, and the texts it shows. The
// host drives it on its user-interface thread; the switch preparation
// thread only asks whether its request is still the current one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::app::stream_window_host {

enum class StreamSwitchPhase : int {
  kIdle = 0,
  kRequested = 1,
  kPreparingRestart = 2,
  kWaitingControllerStart = 3,
  kWaitingTransport = 4,
  kWaitingFirstFrame = 5,
};

enum class StreamSwitchKind : int { kNone = 0, kRefresh = 1, kQuality = 2, kOther = 3 };

const wchar_t* StreamSwitchPhaseName(StreamSwitchPhase phase);
// "refresh" and "quality" by whole, case-sensitive comparison; anything
// else, and no reason at all, is kOther.
StreamSwitchKind StreamSwitchKindFromReason(const wchar_t* reason);

// Texts the window shows for a switch.
std::wstring QualityLabel(std::optional<bool> target);
std::wstring SwitchIntroText(StreamSwitchKind kind, std::optional<bool> target);
std::wstring SwitchPhaseStatusText(StreamSwitchKind kind, StreamSwitchPhase phase, std::optional<bool> target);
std::wstring SwitchFailureText(StreamSwitchKind kind, std::optional<bool> target, const wchar_t* reason);

inline constexpr wchar_t kPrepareTimeoutText[] = L"等待上一次推流收尾超时，请重试。";
inline constexpr wchar_t kPrepareNotReadyText[] = L"上一次推流仍在收尾，请重试。";
inline constexpr wchar_t kPrepareResultMissingText[] = L"切换准备失败，请重试。";

struct SwitchTimeout {
  const wchar_t* reason = nullptr;
  const wchar_t* whole_text = nullptr;  // null: the composed failure text
};

// What a status of the new controller does to the switch.
struct SwitchStatusEffect {
  enum class Kind { kNone, kTransportConnected, kAbort };
  Kind kind = Kind::kNone;
  const wchar_t* abort_reason = nullptr;
};

class StreamSwitchState {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts a switch and returns its request id; nothing while one runs.
  std::optional<std::uint64_t> Begin(const wchar_t* reason, std::optional<bool> target,
                                     std::optional<bool> previous, std::optional<std::int64_t> device_id,
                                     Clock::time_point now);
  void EnterPhase(StreamSwitchPhase phase, Clock::time_point now);
  // The abort due at `now`, if the current phase has outlived its limit.
  std::optional<SwitchTimeout> DueTimeout(Clock::time_point now) const;
  // Only meaningful while a switch is in progress.
  SwitchStatusEffect OnStatus(int status_kind) const;
  // Ends the switch; true for the one call that did.
  bool Finish() { return in_progress_.exchange(false); }
  // Forgets the request's fields (not the id).
  void Clear();

  bool in_progress() const { return in_progress_.load(); }
  std::uint64_t request_id() const { return request_id_.load(); }
  // A switch runs and `id` is its request: the preparation's test.
  bool IsCurrent(std::uint64_t id) const { return in_progress() && request_id() == id; }
  StreamSwitchPhase phase() const { return phase_; }
  StreamSwitchKind kind() const { return kind_; }
  const std::wstring& reason() const { return reason_; }
  std::optional<bool> target() const { return target_; }
  std::optional<bool> previous() const { return previous_; }
  std::optional<std::int64_t> device_id() const { return device_id_; }
  // Milliseconds since the request.
  std::int64_t ElapsedMs(Clock::time_point now) const;
  // "1", "0" or "unchanged".
  std::wstring TargetText() const;

 private:
  std::atomic<bool> in_progress_{false};
  std::atomic<std::uint64_t> request_id_{0};
  StreamSwitchPhase phase_ = StreamSwitchPhase::kIdle;
  StreamSwitchKind kind_ = StreamSwitchKind::kNone;
  std::wstring reason_;
  std::optional<bool> target_;
  std::optional<bool> previous_;
  std::optional<std::int64_t> device_id_;
  Clock::time_point requested_at_{};
  Clock::time_point phase_started_at_{};
};

}  // namespace velmora::app::stream_window_host
