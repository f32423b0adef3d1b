#include "app/thumbnails/thumbnail_session.h"

#include <chrono>
#include <utility>

#include "app/thumbnails/thumbnail_media_link.h"
#include "app/thumbnails/thumbnail_run_support.h"
#include "signaling/signaling_connection.h"

namespace velmora::app {
std::mutex& ThumbnailSessionStartGate() {
  static std::mutex gate;
  return gate;
}

ShellThumbnailSession::ShellThumbnailSession() = default;

ShellThumbnailSession::~ShellThumbnailSession() {
  const HandleCopy handles = CopyHandles();
  StopLine(handles, L"destructor_begin");
  Stop();
  StopLine(handles, L"destructor_end");
}

void ShellThumbnailSession::StopLine(const HandleCopy& handles, const std::wstring& event) const {
  if (!handles.log) return;
  handles.log(L"[thumb-stop] device_id=" + std::to_wstring(handles.device_id) + L" " + event);
}

ShellThumbnailSession::HandleCopy ShellThumbnailSession::CopyHandles() {
  std::lock_guard lock(handle_mutex_);
  return HandleCopy{media_, signaling_, log_, device_id_};
}

void ShellThumbnailSession::PublishMedia(std::shared_ptr<ThumbnailMediaLink> media) {
  std::lock_guard lock(handle_mutex_);
  media_ = std::move(media);
}

void ShellThumbnailSession::PublishSignaling(std::shared_ptr<velmora::SignalingConnection> signaling) {
  std::lock_guard lock(handle_mutex_);
  signaling_ = std::move(signaling);
}

void ShellThumbnailSession::ClearPublished() {
  std::shared_ptr<ThumbnailMediaLink> media;
  std::shared_ptr<velmora::SignalingConnection> signaling;
  {
    std::lock_guard lock(handle_mutex_);
    media = std::move(media_);
    signaling = std::move(signaling_);
  }
  // Released here, outside the mutex: either may be the last reference.
}

void ShellThumbnailSession::GrantClosePermission() {
  {
    std::lock_guard lock(state_mutex_);
    close_permitted_ = true;
  }
  state_changed_.notify_all();
}

bool ShellThumbnailSession::Start(ShellThumbnailSessionConfig config, ShellThumbnailSessionCallbacks callbacks) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  // A previous run is stopped and joined first; its lines go to its own log.
  StopLocked();
  if (config.api_base_url.empty() || config.user_token.empty() || config.device_id <= 0) return false;
  {
    std::lock_guard lock(handle_mutex_);
    device_id_ = config.device_id;
    log_ = callbacks.on_log;
  }
  flags_->stop_requested.store(false);
  defer_session_close_.store(false);
  awaiting_deferred_close_.store(false);
  {
    std::lock_guard lock(state_mutex_);
    close_permitted_ = true;
  }
  {
    std::lock_guard lock(close_mutex_);
    close_future_ = {};
  }
  running_.store(true);
  try {
    worker_ = std::thread(&ShellThumbnailSession::Run, this, std::move(config), std::move(callbacks));
  } catch (...) {
    // No run will ever clear the flag; a session that reads as running would
    // never be started again.
    running_.store(false);
    throw;
  }
  return true;
}

void ShellThumbnailSession::Stop() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  StopLocked();
}

void ShellThumbnailSession::StopLocked() {
  flags_->stop_requested.store(true);
  HandleCopy handles = CopyHandles();
  StopLine(handles, L"stop_begin");
  if (handles.media) {
    StopLine(handles, L"stop_detach_video_sink_begin");
    handles.media->session->SetVideoSink(nullptr);
    StopLine(handles, L"stop_detach_video_sink_end");
    // Not kept across the join: the run or its close task is to be the one
    // that lets the media session go.
    handles.media.reset();
  }
  if (handles.signaling) {
    StopLine(handles, L"stop_signaling_close_begin");
    const auto start = std::chrono::steady_clock::now();
    handles.signaling->Close();
    StopLine(handles, L"stop_signaling_close_end");
    StopLine(handles, L"stop_signaling_close_elapsed_ms=" + ElapsedMsSince(start));
  }
  awaiting_deferred_close_.store(false);
  GrantClosePermission();
  StopLine(handles,
           L"stop_cleanup_owner=worker close_session_in_stop=0 reset_runtime_in_stop=0 close_permitted=1");
  if (worker_.joinable()) {
    StopLine(handles, L"stop_join_begin");
    const auto start = std::chrono::steady_clock::now();
    worker_.join();
    StopLine(handles, L"stop_join_end");
    StopLine(handles, L"stop_join_elapsed_ms=" + ElapsedMsSince(start));
  }
  running_.store(false);
  ClearPublished();
  StopLine(handles, L"stop_end");
}

void ShellThumbnailSession::RequestStopAsync(bool defer_session_close) {
  flags_->stop_requested.store(true);
  defer_session_close_.store(defer_session_close);
  if (defer_session_close) {
    std::lock_guard lock(state_mutex_);
    close_permitted_ = false;
  } else {
    awaiting_deferred_close_.store(false);
    GrantClosePermission();
  }
  const HandleCopy handles = CopyHandles();
  StopLine(handles, std::wstring(L"request_stop_async defer_session_close=") + (defer_session_close ? L"1" : L"0"));
  if (handles.media) {
    StopLine(handles, L"request_stop_detach_video_sink_begin");
    handles.media->session->SetVideoSink(nullptr);
    StopLine(handles, L"request_stop_detach_video_sink_end");
  }
  if (handles.signaling) {
    if (defer_session_close) {
      StopLine(handles, L"request_stop_signaling_close_skipped_deferred");
    } else {
      StopLine(handles, L"request_stop_signaling_close_begin");
      handles.signaling->Close();
      StopLine(handles, L"request_stop_signaling_close_end");
    }
  }
}

void ShellThumbnailSession::PermitDeferredClose() {
  StopLine(CopyHandles(), L"permit_deferred_close");
  awaiting_deferred_close_.store(false);
  GrantClosePermission();
}

std::shared_future<void> ShellThumbnailSession::TakeCloseFuture() {
  std::lock_guard lock(close_mutex_);
  return std::exchange(close_future_, {});
}

}  // namespace velmora::app
