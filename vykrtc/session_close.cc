#include <chrono>

#include "vykrtc/native_session.h"

namespace vykrtc::internal {
namespace {
using Clock = std::chrono::steady_clock;
std::string ElapsedMs(Clock::time_point since) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}
}  // namespace

void NativeSession::Close() {
  Log("session_close_begin");
  {
    std::lock_guard lock(stats_state_->mutex);
    stats_state_->session = nullptr;
  }
  Log("session_close_stats_state_cleared");
  {
    // From here on, offer and description callbacks still on their way find
    // no session.
    std::lock_guard lock(link_->mutex);
    link_->session = nullptr;
  }
  h265_facts_->lost_pictures().SetHandler(nullptr);
  CloseRecord record;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      Log("session_close_skip_already_closed");
      return;
    }
    closed_ = true;
    started_ = false;
    stats_ = {};
    record.control_channel = std::move(control_channel_);
    control_channel_ = nullptr;
    const auto detach_start = Clock::now();
    if (remote_video_track_) {
      Log("session_close_detach_remote_video_track_skip_remove_sink");
      remote_video_track_ = nullptr;
    }
    last_frame_geometry_.reset();
    stats_.frame_geometry.reset();
    Log("session_close_detach_remote_video_track_elapsed_ms=" + ElapsedMs(detach_start));
    record.peer_connection = std::move(peer_connection_);
    peer_connection_ = nullptr;
    offer_observers_.clear();
    description_observers_.clear();
    pending_remote_candidates_.clear();
  }
  rtc::Thread* signaling = runtime_state_ ? runtime_state_->signaling_thread.get() : nullptr;
  if (signaling == nullptr) {
    Log("session_close_signaling_thread_absent");
    CloseEngineObjects(record);
  } else if (signaling->IsCurrent()) {
    Log("session_close_signaling_thread_current");
    CloseEngineObjects(record);
  } else {
    Log("session_close_signaling_blocking_call_begin");
    const auto start = Clock::now();
    signaling->BlockingCall([&] { CloseEngineObjects(record); });
    Log("session_close_signaling_blocking_call_elapsed_ms=" + ElapsedMs(start));
  }
  Log("session_close_end");
  record = {};
}

void NativeSession::CloseEngineObjects(CloseRecord& record) {
  if (record.control_channel) {
    Log("session_close_control_channel_unregister_begin");
    auto start = Clock::now();
    record.control_channel->UnregisterObserver();
    Log("session_close_control_channel_unregister_elapsed_ms=" + ElapsedMs(start));
    Log("session_close_control_channel_close_begin");
    start = Clock::now();
    record.control_channel->Close();
    Log("session_close_control_channel_close_elapsed_ms=" + ElapsedMs(start));
  } else {
    Log("session_close_control_channel_absent");
  }
  if (record.peer_connection) {
    Log("session_close_transceiver_stop_begin");
    const auto stop_start = Clock::now();
    int stopped = 0;
    for (const auto& transceiver : record.peer_connection->GetTransceivers()) {
      if (!transceiver || transceiver->stopped()) continue;
      transceiver->StopInternal();
      ++stopped;
    }
    Log("session_close_transceiver_stop_count=" + std::to_string(stopped));
    Log("session_close_transceiver_stop_elapsed_ms=" + ElapsedMs(stop_start));
    Log("session_close_peer_connection_close_begin");
    const auto close_start = Clock::now();
    record.peer_connection->Close();
    Log("session_close_peer_connection_close_elapsed_ms=" + ElapsedMs(close_start));
  } else {
    Log("session_close_peer_connection_absent");
  }
}

}  // namespace vykrtc::internal
