#pragma once
// Counters and event texts that every H.265 decoder of one runtime writes and
// the runtime's diagnostics read, and the runtime's output-drain hook.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vykrtc::internal {

class PlatformH265DecoderDebugState {
 public:
  static constexpr size_t kRecentEventLimit = 12;

  void NoteCreated();
  void NoteConfigured();
  void NoteReleased();
  void CountDecodeCall() { decode_calls_.fetch_add(1, std::memory_order_relaxed); }
  void NoteFrame(bool is_key, int32_t nal_unit_type, bool irap, bool idr, uint64_t bytes,
                 uint32_t rtp_timestamp);
  void CountReferenceMiss() { reference_misses_.fetch_add(1, std::memory_order_relaxed); }
  void AddReadyDrops(int32_t n) {
    if (n > 0) ready_drops_.fetch_add(n, std::memory_order_relaxed);
  }
  void NoteEvent(std::string text);
  // A decoder of the VA-API back end decodes in software instead; the first
  // reason is kept.
  void NoteSoftwareFallback(const std::string& reason);

  int32_t CreateCount() const { return create_count_.load(std::memory_order_relaxed); }
  int32_t DecodeCalls() const { return decode_calls_.load(std::memory_order_relaxed); }
  int32_t KeyFrames() const { return key_frames_.load(std::memory_order_relaxed); }
  int32_t DeltaFrames() const { return delta_frames_.load(std::memory_order_relaxed); }
  int32_t ReferenceMisses() const { return reference_misses_.load(std::memory_order_relaxed); }
  int32_t ReadyDrops() const { return ready_drops_.load(std::memory_order_relaxed); }
  std::string LastEvent() const;
  std::string InitEvents() const;
  std::string Nv12Stats() const;
  std::string Nv12KeyStats() const;
  std::string LastFrameKind() const;
  int32_t LastNalUnitType() const { return last_nal_unit_type_.load(std::memory_order_relaxed); }
  bool LastIrap() const { return last_irap_.load(std::memory_order_relaxed); }
  bool LastIdr() const { return last_idr_.load(std::memory_order_relaxed); }
  uint64_t LastFrameBytes() const { return last_frame_bytes_.load(std::memory_order_relaxed); }
  uint32_t LastRtpTimestamp() const { return last_rtp_timestamp_.load(std::memory_order_relaxed); }
  std::vector<std::string> RecentEvents() const;
  std::vector<std::string> FailureSnapshot() const;
  bool SoftwareFallback() const { return software_fallback_.load(std::memory_order_acquire); }
  std::string SoftwareFallbackReason() const;

 private:
  void NoteLifecycle(const char* text);
  void PushRecentEvent(const std::string& text);  // mutex held

  mutable std::mutex mutex_;  // guards the texts and lists below
  std::atomic<int32_t> create_count_{0};
  std::atomic<int32_t> decode_calls_{0};
  std::atomic<int32_t> key_frames_{0};
  std::atomic<int32_t> delta_frames_{0};
  std::atomic<int32_t> reference_misses_{0};
  std::atomic<int32_t> ready_drops_{0};
  std::string last_event_ = "uninitialized";
  std::string init_events_;
  std::string nv12_stats_;
  std::string nv12_key_stats_;
  std::atomic<int32_t> last_frame_kind_{0};  // 1 key, 2 delta
  std::atomic<int32_t> last_nal_unit_type_{-1};
  std::atomic<bool> last_irap_{false};
  std::atomic<bool> last_idr_{false};
  std::atomic<uint64_t> last_frame_bytes_{0};
  std::atomic<uint32_t> last_rtp_timestamp_{0};
  std::vector<std::string> recent_events_;
  std::vector<std::string> failure_snapshot_;
  std::string software_fallback_reason_;
  std::atomic<bool> software_fallback_{false};
};

bool IsFailureEvent(const std::string& text);

// A hook through which diagnostics can make a decoder hand over finished
// pictures that wait for delivery. Nothing on this platform installs one, so
// Drain normally does nothing; the hook stays so that a back end that queues
// output can use it.
class PlatformVideoInteropState {
 public:
  void SetDrainCallback(std::function<void()> callback);
  void Drain();

 private:
  std::mutex mutex_;
  std::function<void()> drain_callback_;
};

}  // namespace vykrtc::internal
