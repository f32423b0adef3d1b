#include "vykrtc/decoder_debug_state.h"

#include <string_view>

namespace vykrtc::internal {
namespace {
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

bool IsFailureEvent(const std::string& text) {
  return text.find("failed") != std::string::npos || text.find("seh") != std::string::npos ||
         text.find("0x887A") != std::string::npos;
}

void PlatformH265DecoderDebugState::NoteLifecycle(const char* text) {
  std::lock_guard lock(mutex_);
  last_event_ = text;
  PushRecentEvent(last_event_);
}

void PlatformH265DecoderDebugState::NoteCreated() {
  create_count_.fetch_add(1, std::memory_order_relaxed);
  NoteLifecycle("created");
}

void PlatformH265DecoderDebugState::NoteConfigured() { NoteLifecycle("configured"); }
void PlatformH265DecoderDebugState::NoteReleased() { NoteLifecycle("released"); }

void PlatformH265DecoderDebugState::NoteFrame(bool is_key, int32_t nal_unit_type, bool irap,
                                              bool idr, uint64_t bytes, uint32_t rtp_timestamp) {
  last_frame_kind_.store(is_key ? 1 : 2, std::memory_order_relaxed);
  last_nal_unit_type_.store(nal_unit_type, std::memory_order_relaxed);
  last_irap_.store(irap, std::memory_order_relaxed);
  last_idr_.store(idr, std::memory_order_relaxed);
  last_frame_bytes_.store(bytes, std::memory_order_relaxed);
  last_rtp_timestamp_.store(rtp_timestamp, std::memory_order_relaxed);
  (is_key ? key_frames_ : delta_frames_).fetch_add(1, std::memory_order_relaxed);
}

void PlatformH265DecoderDebugState::NoteEvent(std::string text) {
  static constexpr std::string_view kStats = "d3d12_direct_nv12_stats:";
  static constexpr std::string_view kKeyStats = "d3d12_direct_nv12_key_stats:";
  std::lock_guard lock(mutex_);
  if (StartsWith(text, "d3d12_resources_ready_")) {
    init_events_ = text;
  } else if (StartsWith(text, "d3d12_nv12_sample")) {
    init_events_ = init_events_.empty() ? text : init_events_ + "|" + text;
  } else if (StartsWith(text, kStats)) {
    nv12_stats_ = text.substr(kStats.size());
  } else if (StartsWith(text, kKeyStats)) {
    nv12_key_stats_ = text.substr(kKeyStats.size());
  }
  last_event_ = std::move(text);
  PushRecentEvent(last_event_);
  if (failure_snapshot_.empty() && IsFailureEvent(last_event_)) failure_snapshot_ = recent_events_;
}

void PlatformH265DecoderDebugState::NoteSoftwareFallback(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (software_fallback_.load(std::memory_order_relaxed)) return;
  software_fallback_reason_ = reason;
  software_fallback_.store(true, std::memory_order_release);
}

std::string PlatformH265DecoderDebugState::SoftwareFallbackReason() const {
  std::lock_guard lock(mutex_);
  return software_fallback_reason_;
}

void PlatformH265DecoderDebugState::PushRecentEvent(const std::string& text) {
  recent_events_.push_back(text);
  if (recent_events_.size() > kRecentEventLimit) {
    recent_events_.erase(recent_events_.begin(),
                         recent_events_.end() - static_cast<std::ptrdiff_t>(kRecentEventLimit));
  }
}

std::string PlatformH265DecoderDebugState::LastEvent() const {
  std::lock_guard lock(mutex_);
  return last_event_;
}
std::string PlatformH265DecoderDebugState::InitEvents() const {
  std::lock_guard lock(mutex_);
  return init_events_;
}
std::string PlatformH265DecoderDebugState::Nv12Stats() const {
  std::lock_guard lock(mutex_);
  return nv12_stats_;
}
std::string PlatformH265DecoderDebugState::Nv12KeyStats() const {
  std::lock_guard lock(mutex_);
  return nv12_key_stats_;
}
std::string PlatformH265DecoderDebugState::LastFrameKind() const {
  switch (last_frame_kind_.load(std::memory_order_relaxed)) {
    case 1: return "key";
    case 2: return "delta";
    default: return "unknown";
  }
}
std::vector<std::string> PlatformH265DecoderDebugState::RecentEvents() const {
  std::lock_guard lock(mutex_);
  return recent_events_;
}
std::vector<std::string> PlatformH265DecoderDebugState::FailureSnapshot() const {
  std::lock_guard lock(mutex_);
  return failure_snapshot_;
}

void PlatformVideoInteropState::SetDrainCallback(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  drain_callback_ = std::move(callback);
}

void PlatformVideoInteropState::Drain() {
  std::lock_guard lock(mutex_);
  if (drain_callback_) drain_callback_();
}

}  // namespace vykrtc::internal
