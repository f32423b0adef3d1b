#pragma once
// One live, receive-only thumbnail stream of one rented device on the
// dashboard. All network and media work happens on the session's own run
// thread; the object around it starts, stops and hands over the close.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/thumbnails/thumbnail_session_records.h"

namespace velmora {
class SignalingConnection;
}

namespace velmora::app {

struct ThumbnailMediaLink;
class ThumbnailRunLog;

// What the thumbnail wall drives; the wall's tests put a fake behind it.
class ThumbnailSession {
 public:
  virtual ~ThumbnailSession() = default;
  // Stops a previous run first; false for an empty base URL or token or a
  // device id below 1.
  virtual bool Start(ShellThumbnailSessionConfig config, ShellThumbnailSessionCallbacks callbacks) = 0;
  // Blocking: returns once the run thread has ended (within one receive
  // pass). Never call it on the run thread (from on_run_end).
  virtual void Stop() = 0;
  // Does not wait. With defer_session_close the run parks before closing
  // its media session until PermitDeferredClose (or Stop).
  virtual void RequestStopAsync(bool defer_session_close) = 0;
  virtual void PermitDeferredClose() = 0;
  virtual bool IsRunning() const = 0;
  virtual bool IsAwaitingDeferredClose() const = 0;
  // The close of the last run when it outlasted the run; empty when there is
  // nothing to wait for. The session keeps none afterwards.
  virtual std::shared_future<void> TakeCloseFuture() = 0;
};

// The flags a run shares with its video sink: the sink must be able to read
// them whatever becomes of the session object.
struct ThumbnailSessionFlags {
  std::atomic<bool> stop_requested{false};
};

class ShellThumbnailSession final : public ThumbnailSession {
 public:
  ShellThumbnailSession();
  ~ShellThumbnailSession() override;
  ShellThumbnailSession(const ShellThumbnailSession&) = delete;
  ShellThumbnailSession& operator=(const ShellThumbnailSession&) = delete;

  bool Start(ShellThumbnailSessionConfig config, ShellThumbnailSessionCallbacks callbacks) override;
  void Stop() override;
  void RequestStopAsync(bool defer_session_close) override;
  void PermitDeferredClose() override;
  bool IsRunning() const override { return running_.load(); }
  bool IsAwaitingDeferredClose() const override { return awaiting_deferred_close_.load(); }
  std::shared_future<void> TakeCloseFuture() override;

 private:
  struct HandleCopy {
    std::shared_ptr<ThumbnailMediaLink> media;
    std::shared_ptr<velmora::SignalingConnection> signaling;
    std::function<void(std::wstring)> log;
    std::int64_t device_id = 0;
  };

  void StopLocked();  // lifecycle_mutex_ held
  // The run and its steps (thumbnail_session_run.cc).
  void Run(ShellThumbnailSessionConfig config, ShellThumbnailSessionCallbacks callbacks);
  // False when the run ended before its cleanup (stopped after the booking,
  // no connection, no runtime, no media session).
  bool RunBody(ShellThumbnailSessionConfig config, const ShellThumbnailSessionCallbacks& callbacks,
               const ThumbnailRunLog& log, const std::shared_ptr<std::atomic<bool>>& saw_first_frame,
               bool* has_offer);
  // Relays candidates and the answer until the edge closes, a receive
  // fails, a stop comes or a deadline of `config` passes; the reason is
  // logged.
  void ReceiveLoop(ThumbnailMediaLink& media, velmora::SignalingConnection& signaling, const ThumbnailRunLog& log,
                   const ShellThumbnailSessionConfig& config, const std::atomic<bool>& saw_first_frame);
  void HandOverClose(std::shared_ptr<ThumbnailMediaLink> media, std::shared_ptr<velmora::SignalingConnection> signaling,
                     std::unique_ptr<vykrtc::Runtime> private_runtime, std::shared_ptr<vykrtc::Runtime> shared_runtime,
                     const ThumbnailRunLog& log);
  void ParkForDeferredClose(const ThumbnailRunLog& log);
  void GrantClosePermission();
  HandleCopy CopyHandles();
  void PublishMedia(std::shared_ptr<ThumbnailMediaLink> media);
  void PublishSignaling(std::shared_ptr<velmora::SignalingConnection> signaling);
  void ClearPublished();
  void StopLine(const HandleCopy& handles, const std::wstring& event) const;

  // Shared with the video sink, which may outlive a run.
  const std::shared_ptr<ThumbnailSessionFlags> flags_ = std::make_shared<ThumbnailSessionFlags>();
  std::atomic<bool> defer_session_close_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> awaiting_deferred_close_{false};

  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  bool close_permitted_ = true;  // guarded by state_mutex_

  std::mutex handle_mutex_;  // guards the four below
  std::shared_ptr<ThumbnailMediaLink> media_;
  std::shared_ptr<velmora::SignalingConnection> signaling_;
  std::function<void(std::wstring)> log_;
  std::int64_t device_id_ = 0;

  std::mutex close_mutex_;
  std::shared_future<void> close_future_;  // guarded by close_mutex_

  // Start and Stop may come from a start worker and from the wall at once;
  // this orders them (and their use of worker_). Never held by the run.
  std::mutex lifecycle_mutex_;
  std::thread worker_;
};

// Serialises the creation, sink attachment and start of every thumbnail media
// session of the process, so that many cards starting together do not build
// their peer connections in parallel. Only thumbnail runs take it.
std::mutex& ThumbnailSessionStartGate();

}  // namespace velmora::app
