// Who waits for whom while the session is live: the worker's statistics
// collection waits inside WebRTC for the frame delivery under way, and that
// delivery's callback may send a control message. A scripted media session
// makes those two meet on every run instead of once in a thousand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/controller_session/controller_session.h"
#include "tests/controller_session/controller_edge_fixture.h"
#include "tests/controller_session/controller_test_support.h"
#include "tests/vykrtc/stub_runtime.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::CallbackRecorder;
using testing::ControllerEdgeFixture;

// What the scripted engine and the test share. Once armed, the next frame
// delivery starts, waits until a statistics collection is waiting for it,
// and only then calls the sink; the collection waits for every delivery
// under way to end, as WebRTC's collection waits for the receive stream's
// sink lock that a delivery holds.
struct MediaScript {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  // The frame of the armed delivery, for the callback to know it.
  std::atomic<uint64_t> armed_frame_id{0};
  int deliveries = 0;
  int collections_waiting = 0;
  // The test gave up: every scripted wait ends, so that a failed run unwinds.
  bool released = false;
  std::vector<std::string> sent;

  void Release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

class ScriptedSession final : public vykrtc::Session {
 public:
  ScriptedSession(std::shared_ptr<MediaScript> script, vykrtc::SessionObserver* observer)
      : script_(std::move(script)), observer_(observer) {}
  ~ScriptedSession() override { StopEngine(); }

  std::string_view RuntimeStatusText() const override { return "scripted"; }
  void Start() override {
    if (observer_ != nullptr) {
      observer_->OnLocalDescription({"offer", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H265/90000\r\n"});
      observer_->OnControlChannelStateChanged(true);
    }
    engine_ = std::thread([this] { RunEngine(); });
  }
  void Close() override { StopEngine(); }
  void SetVideoSink(vykrtc::VideoSink* sink) override {
    std::unique_lock lock(script_->mutex);
    sink_ = sink;
    script_->changed.notify_all();
    if (delivery_thread_ == std::this_thread::get_id()) return;
    script_->changed.wait(lock, [this] { return script_->deliveries == 0; });
  }
  void DetachVideoSink() override {
    {
      std::lock_guard lock(script_->mutex);
      sink_ = nullptr;
    }
    script_->changed.notify_all();
  }
  void SetRemoteDescription(const vykrtc::SessionDescription&) override {}
  void AddRemoteIceCandidate(const vykrtc::IceCandidate&) override {}
  bool SendControl(std::string_view text) override {
    std::lock_guard lock(script_->mutex);
    script_->sent.emplace_back(text);
    return true;
  }
  vykrtc::SessionStats GetStats() override {
    std::unique_lock lock(script_->mutex);
    ++script_->collections_waiting;
    script_->changed.notify_all();
    script_->changed.wait(lock, [this] { return script_->deliveries == 0 || script_->released; });
    --script_->collections_waiting;
    vykrtc::SessionStats stats;
    stats.control_open = true;
    return stats;
  }

 private:
  void RunEngine() {
    vykrtc::DecodedVideoFrame frame;
    frame.width = 720;
    frame.height = 1280;
    for (;;) {
      {
        std::unique_lock lock(engine_mutex_);
        if (engine_wake_.wait_for(lock, 20ms, [this] { return engine_stop_; })) return;
      }
      ++frame.frame_id;
      Deliver(frame);
    }
  }

  void Deliver(const vykrtc::DecodedVideoFrame& frame) {
    vykrtc::VideoSink* sink = nullptr;
    {
      std::unique_lock lock(script_->mutex);
      if (sink_ == nullptr) return;
      ++script_->deliveries;
      delivery_thread_ = std::this_thread::get_id();
      if (script_->armed) {
        // A stop detaches the sink, after which no collection may come.
        script_->armed = false;
        script_->armed_frame_id = frame.frame_id;
        script_->changed.wait(lock, [this] {
          return script_->collections_waiting > 0 || script_->released || sink_ == nullptr;
        });
      }
      sink = sink_;
    }
    if (sink != nullptr) {
      if (frame.frame_id == 1) sink->OnFirstFrame();
      sink->OnDecodedFrame(frame);
    }
    {
      std::lock_guard lock(script_->mutex);
      --script_->deliveries;
      delivery_thread_ = std::thread::id();
    }
    script_->changed.notify_all();
  }

  void StopEngine() {
    {
      std::lock_guard lock(engine_mutex_);
      engine_stop_ = true;
    }
    engine_wake_.notify_all();
    if (engine_.joinable() && engine_.get_id() != std::this_thread::get_id()) engine_.join();
  }

  const std::shared_ptr<MediaScript> script_;
  vykrtc::SessionObserver* const observer_;
  vykrtc::VideoSink* sink_ = nullptr;  // guarded by script_->mutex
  std::thread::id delivery_thread_;    // guarded by script_->mutex
  std::mutex engine_mutex_;
  std::condition_variable engine_wake_;
  bool engine_stop_ = false;
  std::thread engine_;
};

class ScriptedRuntime final : public vykrtc::testing::StubRuntime {
 public:
  explicit ScriptedRuntime(std::shared_ptr<MediaScript> script) : StubRuntime("scripted"), script_(std::move(script)) {}
  std::unique_ptr<vykrtc::Session> CreateSession(const vykrtc::SessionConfig&,
                                                 vykrtc::SessionObserver* observer) override {
    return std::make_unique<ScriptedSession>(script_, observer);
  }

 private:
  const std::shared_ptr<MediaScript> script_;
};

TEST(ControllerLockOrderTest, AFrameCallbackSendsWhileTheStatisticsWaitForItsDeliveryThenStopEnds) {
  // The edge answers nothing: the live loop passes once per receive time-out
  // and collects statistics on every pass.
  ControllerEdgeFixture fixture(
      ControllerEdgeFixture::ScriptedFactory([](const std::string&, const local_service::EdgeSendText&) {}));
  auto script = std::make_shared<MediaScript>();
  ControllerSession session([script](const vykrtc::RuntimeConfig&) -> std::unique_ptr<vykrtc::Runtime> {
    return std::make_unique<ScriptedRuntime>(script);
  });
  CallbackRecorder recorder;
  std::promise<bool> callback_sent;
  std::atomic<bool> callback_in{false};
  ControllerSessionCallbacks callbacks = recorder.Callbacks();
  callbacks.on_frame = [&, record = callbacks.on_frame](ControllerPresentedFrame frame) {
    record(frame);
    if (frame.frame_id != script->armed_frame_id.load()) return;
    callback_in = true;
    callback_sent.set_value(session.SendKey("down", "KEYCODE_A", 0, 0));
  };
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), callbacks));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Frames() > 0; }, 15s)) << "no frame reached the callback";

  {
    std::lock_guard lock(script->mutex);
    script->armed = true;
  }
  std::future<bool> sent = callback_sent.get_future();
  ASSERT_TRUE(recorder.WaitFor([&] { return callback_in.load(); }, 10s)) << "the armed frame never came";
  // The stop arrives while the callback's send and the collection are
  // under way, as a closing window's would.
  std::promise<void> stop_done;
  std::future<void> stopped = stop_done.get_future();
  std::thread stopper([&] {
    session.Stop();
    stop_done.set_value();
  });
  const bool send_ended = sent.wait_for(10s) == std::future_status::ready;
  const bool stop_ended = send_ended && stopped.wait_for(10s) == std::future_status::ready;
  // A failed run is unwound, so that the test ends instead of the whole run.
  script->Release();
  stopper.join();
  ASSERT_TRUE(send_ended) << "the statistics collection and the frame callback's control send wait for each other";
  EXPECT_TRUE(stop_ended) << "Stop did not end";
  EXPECT_TRUE(sent.get());
  const auto texts = script->Sent();
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"action":"down","code":"KEYCODE_A","meta":0,"repeat":0,"type":"key"})"),
            texts.end());
}

}  // namespace
}  // namespace velmora::app
