/*
 * Stands in for a media stack by replaying a fixed script through the session observer and video
 * sink interfaces. The runtime copies its script into each session it creates and shares one
 * record with them, so the counts outlive the sessions. Start reports to the observer on the
 * caller's thread, then may launch an engine thread for late candidates and frames; Close and the
 * destructor both stop that thread. One mutex with its condition guards the stop request, another
 * pair guards the sink and the deliveries in progress.
 */
#pragma once
// A media runtime and session without WebRTC, for the thumbnail run: the
// session reports a local offer (and candidates) when it starts, lets the
// test push frames into its sink from a thread of its own, and can be made
// to close slowly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/vykrtc/stub_runtime.h"
#include "vykrtc/runtime.h"

namespace velmora::app::testing {

struct FakeMediaScript {
  bool offer_on_start = true;
  int candidates_on_start = 1;
  std::string error_on_start;  // reported through OnError when not empty
  std::chrono::milliseconds close_delay{0};
  bool fail_create = false;
  // After Start, from the session's own thread: candidates gathered late,
  // then a frame every frame_period (none when zero) until Close.
  int late_candidates = 0;
  // Also holds back the first frame, even with no late candidates: with the default 300 ms and a
  // frame_period of 20 ms, it is due about 320 ms after Start.
  std::chrono::milliseconds late_candidate_delay{300};
  std::chrono::milliseconds frame_period{0};
  int frame_width = 180;
  int frame_height = 320;
};

// What the sessions of a fake runtime did; shared with the test.
struct FakeMediaRecord {
  // Guards the fields below; hold it to read them while sessions may still be running.
  std::mutex mutex;
  std::vector<std::string> remote_descriptions;
  std::vector<std::string> remote_candidates;
  int sessions_created = 0;
  int sessions_closed = 0;
  int sessions_destroyed = 0;
};

class FakeSession final : public vykrtc::Session {
 public:
  FakeSession(FakeMediaScript script, vykrtc::SessionObserver* observer, std::shared_ptr<FakeMediaRecord> record)
      : script_(script), observer_(observer), record_(std::move(record)) {}
  ~FakeSession() override {
    // Must come before the members go: the engine thread uses them, and destroying a joinable
    // std::thread ends the process.
    StopEngine();
    std::lock_guard lock(record_->mutex);
    ++record_->sessions_destroyed;
  }

  std::string_view RuntimeStatusText() const override { return "fake"; }
  void Start() override {
    if (observer_ == nullptr) return;
    // An error does not end the start: the offer, candidates and engine still follow as scripted.
    if (!script_.error_on_start.empty()) observer_->OnError(script_.error_on_start);
    if (script_.offer_on_start) {
      observer_->OnLocalDescription({"offer", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H265/90000\r\n"});
    }
    for (int i = 0; i < script_.candidates_on_start; ++i) AddLocalCandidate();
    if (script_.late_candidates > 0 || script_.frame_period.count() > 0) {
      engine_ = std::thread([this] { RunEngine(); });
    }
  }
  void Close() override {
    StopEngine();
    if (observer_ != nullptr) observer_->OnSessionLog("session_close_begin");
    // Blocks the closing thread with no lock held; sessions_closed rises only afterwards, so it
    // counts finished closes.
    std::this_thread::sleep_for(script_.close_delay);
    if (observer_ != nullptr) observer_->OnSessionLog("session_close_end");
    std::lock_guard lock(record_->mutex);
    ++record_->sessions_closed;
  }
  void SetVideoSink(vykrtc::VideoSink* sink) override {
    std::unique_lock lock(mutex_);
    sink_ = sink;
    // Once this returns, no call into the previous sink is still running. Never call it from a
    // sink callback: that delivery is counted in deliveries_, so the wait could not end.
    idle_.wait(lock, [this] { return deliveries_ == 0; });
  }
  void DetachVideoSink() override {
    std::lock_guard lock(mutex_);
    // Unlike SetVideoSink, does not wait, so a delivery already under way may still reach the old
    // sink.
    sink_ = nullptr;
  }
  void SetRemoteDescription(const vykrtc::SessionDescription& description) override {
    std::lock_guard lock(record_->mutex);
    record_->remote_descriptions.push_back(description.sdp);
  }
  void AddRemoteIceCandidate(const vykrtc::IceCandidate& candidate) override {
    std::lock_guard lock(record_->mutex);
    record_->remote_candidates.push_back(candidate.candidate);
  }
  bool SendControl(std::string_view) override { return false; }
  vykrtc::SessionStats GetStats() override { return {}; }

  int frames_delivered() const { return frames_delivered_.load(); }

 private:
  // Candidates are numbered from 0 in gathering order.
  void AddLocalCandidate() {
    if (observer_ == nullptr) return;
    observer_->OnLocalIceCandidate(
        {"0", 0, "candidate:" + std::to_string(next_candidate_++) + " 1 udp 1 127.0.0.1 9 typ host"});
  }

  void RunEngine() {
    std::unique_lock lock(engine_mutex_);
    // True means a stop was requested, false that the delay ran out. The lock is released before
    // any callback so that StopEngine can take it meanwhile.
    if (engine_wake_.wait_for(lock, script_.late_candidate_delay, [this] { return engine_stop_; })) return;
    lock.unlock();
    for (int i = 0; i < script_.late_candidates; ++i) AddLocalCandidate();
    if (script_.frame_period.count() == 0) return;
    vykrtc::DecodedVideoFrame frame;
    frame.width = script_.frame_width;
    frame.height = script_.frame_height;
    for (;;) {
      lock.lock();
      if (engine_wake_.wait_for(lock, script_.frame_period, [this] { return engine_stop_; })) return;
      lock.unlock();
      ++frame.frame_id;
      // The id advances even without a sink, so a sink set after frame 1 gets no OnFirstFrame.
      if (Deliver(frame, frame.frame_id == 1)) frames_delivered_.fetch_add(1);
    }
  }

  void StopEngine() {
    {
      std::lock_guard lock(engine_mutex_);
      engine_stop_ = true;
    }
    engine_wake_.notify_all();
    // A callback on the engine thread may close the session; a thread cannot join itself, so the
    // join is left to a later call from another thread.
    if (engine_.joinable() && engine_.get_id() != std::this_thread::get_id()) engine_.join();
  }

  // One frame into the sink, as the decoder thread would; false without sink.
  bool Deliver(const vykrtc::DecodedVideoFrame& frame, bool first) {
    vykrtc::VideoSink* sink = nullptr;
    {
      std::lock_guard lock(mutex_);
      sink = sink_;
      if (sink == nullptr) return false;
      // Counted under the same lock that read the sink, so SetVideoSink cannot miss this delivery
      // while the sink is called unlocked.
      ++deliveries_;
    }
    if (first) sink->OnFirstFrame();
    sink->OnDecodedFrame(frame);
    {
      std::lock_guard lock(mutex_);
      --deliveries_;
    }
    idle_.notify_all();
    return true;
  }

  const FakeMediaScript script_;
  vykrtc::SessionObserver* const observer_;
  const std::shared_ptr<FakeMediaRecord> record_;
  std::atomic<int> next_candidate_{0};
  std::atomic<int> frames_delivered_{0};
  std::mutex engine_mutex_;
  std::condition_variable engine_wake_;
  bool engine_stop_ = false;
  std::thread engine_;
  std::mutex mutex_;
  std::condition_variable idle_;
  vykrtc::VideoSink* sink_ = nullptr;
  int deliveries_ = 0;
};

class FakeRuntime final : public vykrtc::testing::StubRuntime {
 public:
  explicit FakeRuntime(FakeMediaScript script = {}) : StubRuntime("fake"), script_(script) {}

  std::unique_ptr<vykrtc::Session> CreateSession(const vykrtc::SessionConfig&,
                                                 vykrtc::SessionObserver* observer) override {
    // A scripted failure leaves sessions_created unchanged.
    if (script_.fail_create) return nullptr;
    auto session = std::make_unique<FakeSession>(script_, observer, record_);
    {
      std::lock_guard lock(record_->mutex);
      ++record_->sessions_created;
    }
    return session;
  }

  const std::shared_ptr<FakeMediaRecord>& record() const { return record_; }

 private:
  const FakeMediaScript script_;
  const std::shared_ptr<FakeMediaRecord> record_ = std::make_shared<FakeMediaRecord>();
};

}  // namespace velmora::app::testing
