#pragma once
// The media objects of one thumbnail run: the observer that collects what the
// media session reports, the video sink that forwards frames to the card's
// start, and the media session itself. They are shared between the run, the
// session object's stop operations and the close task, and die together in
// the one safe order: the media session first, then the sink and the
// observer it reported to.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/thumbnails/thumbnail_session.h"
#include "vykrtc/session.h"

namespace velmora::app {

struct ThumbnailObserverSnapshot {
  std::optional<vykrtc::SessionDescription> local_description;
  std::vector<vykrtc::IceCandidate> local_candidates;
  std::string first_error;
};

class ThumbnailSessionObserver final : public vykrtc::SessionObserver {
 public:
  ThumbnailSessionObserver(std::function<void(std::wstring)> log, std::int64_t device_id);

  void OnLocalDescription(const vykrtc::SessionDescription& description) override;
  void OnLocalIceCandidate(const vykrtc::IceCandidate& candidate) override;
  void OnControlChannelStateChanged(bool) override {}
  void OnControlMessage(std::string_view) override {}
  void OnConnectionStateChanged(bool) override {}
  // "[thumb-rtc] device_id=<id> <line>" for a non-empty line.
  void OnSessionLog(std::string_view line) override;
  // Keeps the first non-empty error.
  void OnError(std::string_view message) override;

  ThumbnailObserverSnapshot Snapshot() const;

 private:
  const std::function<void(std::wstring)> log_;
  const std::int64_t device_id_;
  mutable std::mutex mutex_;
  ThumbnailObserverSnapshot stored_;
};

class ThumbnailVideoSink final : public vykrtc::VideoSink {
 public:
  // flags and first_frame may be null.
  ThumbnailVideoSink(ShellThumbnailSessionCallbacks callbacks, std::shared_ptr<const ThumbnailSessionFlags> flags,
                     std::shared_ptr<std::atomic<bool>> first_frame);

  void OnFirstFrame() override;
  void OnFrameGeometryChanged(const vykrtc::VideoFrameGeometry&) override {}
  void OnDecodedFrame(const vykrtc::DecodedVideoFrame& frame) override;

 private:
  bool Stopped() const { return flags_ != nullptr && flags_->stop_requested.load(); }

  const ShellThumbnailSessionCallbacks callbacks_;
  const std::shared_ptr<const ThumbnailSessionFlags> flags_;
  const std::shared_ptr<std::atomic<bool>> first_frame_;
};

struct ThumbnailMediaLink {
  // Declaration order is destruction order reversed: session, sink, observer.
  std::shared_ptr<ThumbnailSessionObserver> observer;
  std::shared_ptr<ThumbnailVideoSink> sink;
  std::unique_ptr<vykrtc::Session> session;  // set once, before the link is shared
};

}  // namespace velmora::app
