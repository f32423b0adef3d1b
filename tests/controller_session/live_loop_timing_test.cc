// The live loop's clocks, with the time passed in: the keep-alive ping, the
// periodic diagnostics and the live statuses on every pass.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/controller_session/controller_session_impl.h"
#include "app/controller_session/live_loop.h"
#include "tests/vykrtc/stub_runtime.h"

namespace velmora::app {
namespace {

// The loop's clock values are in nanoseconds; the tables below hold milliseconds and are
// multiplied by this.
constexpr int64_t kMs = 1'000'000;

// Keeps every control text it is given and reports each send as successful, so a test can count
// pings.
class FakeSession : public vykrtc::Session {
 public:
  std::string_view RuntimeStatusText() const override { return "fake"; }
  void Start() override {}
  void Close() override {}
  void SetVideoSink(vykrtc::VideoSink*) override {}
  void DetachVideoSink() override {}
  void SetRemoteDescription(const vykrtc::SessionDescription&) override {}
  void AddRemoteIceCandidate(const vykrtc::IceCandidate&) override {}
  bool SendControl(std::string_view text) override {
    sent.emplace_back(text);
    return true;
  }
  vykrtc::SessionStats GetStats() override { return {}; }
  std::vector<std::string> sent;
};

class LiveLoopTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = std::make_unique<FakeSession>();
    // Borrowed pointer, fetched before the move empties the unique_ptr. It serves to read the sent
    // texts and must not be used after TearDown has taken the session out.
    session_ = session.get();
    impl_.session.Put(std::move(session));
    impl_.runtime = std::make_unique<vykrtc::testing::StubRuntime>("webrtc_gn_modular");
    runtime_.impl = &impl_;
    publishers_.on_status = [this](ControllerRuntimeStatus status) { statuses_.push_back(status); };
    publishers_.on_diagnostics = [this](ControllerDiagnosticsEvent event) {
      // Other kinds published on the same pass are ignored, so they cannot disturb the expected
      // totals.
      if (event.kind == 4) ++decoder_lines_;
    };
  }
  void TearDown() override {
    // The session is taken out while the runtime still exists.
    impl_.session.Take();
    impl_.runtime.reset();
  }

  ControllerSession::Impl impl_;
  ControllerWorkerThreadRuntime runtime_;
  ControllerWorkerPublishers publishers_;
  FakeSession* session_ = nullptr;
  std::vector<ControllerRuntimeStatus> statuses_;
  int decoder_lines_ = 0;
};

TEST_F(LiveLoopTimingTest, PingEveryTwoSecondsOnceTheChannelIsOpen) {
  // Zero has to count as "no ping yet": the pass at 1000 ms sends one although fewer than 2000 ms
  // have gone by.
  int64_t last_ping = 0;
  // (now in ms, control channel open, pings sent so far)
  const struct {
    int64_t now_ms;
    bool open;
    size_t pings;
  } steps[] = {{500, false, 0}, {1000, true, 1}, {1001, true, 1}, {2999, true, 1},
               {3000, true, 2}, {4999, true, 2}, {5000, false, 2}, {5001, true, 3}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now_ms);
    // last_ping carries over between steps. At 2999 ms only 1999 ms have passed since the first
    // ping, at 3000 ms the next is due. At 5000 ms one is due again but the channel is closed;
    // that pass must not use up the turn, so 5001 ms sends at once.
    SendPingIfDue(&runtime_, step.open, step.now_ms * kMs, last_ping);
    EXPECT_EQ(session_->sent.size(), step.pings);
  }
  EXPECT_EQ(session_->sent.front(), R"({"type":"ping"})");
}

TEST_F(LiveLoopTimingTest, DiagnosticsEveryFifthOfASecondBeforeTheFirstFrameThenEverySecond) {
  // Carries the timing from pass to pass; a fresh state publishes on its first pass, here at 1000
  // ms.
  LiveLoopState state;
  const SessionObserverSnapshot observer;
  VideoSinkSnapshot sink;
  const vykrtc::SessionStats stats;
  const struct {
    int64_t now_ms;
    bool first_frame;
    int lines;
  } steps[] = {{1000, false, 1}, {1199, false, 1}, {1200, false, 2}, {1399, false, 2}, {1400, false, 3},
               {1600, true, 3},  {2399, true, 3},  {2400, true, 4},  {3399, true, 4},  {3400, true, 5}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now_ms);
    sink.first_frame = step.first_frame;
    // The interval follows the first_frame value of the current pass. The last early line comes at
    // 1400 ms; 1600 ms would be due under the 200 ms interval, but the first frame is there by
    // then, so the next line waits until 2400 ms.
    PublishPeriodicDiagnostics(&runtime_, &publishers_, observer, sink, stats, step.now_ms * kMs, state);
    EXPECT_EQ(decoder_lines_, step.lines);
  }
}

TEST_F(LiveLoopTimingTest, LiveStatusesArePublishedOnEveryPass) {
  SessionObserverSnapshot observer;
  VideoSinkSnapshot sink;
  const vykrtc::SessionStats stats;
  observer.transport_connected = true;
  for (int pass = 0; pass < 3; ++pass) PublishLiveStatuses(&runtime_, &publishers_, observer, sink, stats);
  sink.first_frame = true;
  observer.error = "control channel send failed: closed";
  for (int pass = 0; pass < 2; ++pass) PublishLiveStatuses(&runtime_, &publishers_, observer, sink, stats);
  std::vector<int> kinds;
  for (const auto& status : statuses_) kinds.push_back(status.kind);
  // Each of the three connected passes without a frame gives 5. Each of the two later passes gives
  // 6 for the frame and then 10 for the error, and no 5 any more although the transport is still
  // connected.
  EXPECT_EQ(kinds, (std::vector<int>{5, 5, 5, 6, 10, 6, 10}));
  // Index 3 is the first status after the three passes without a frame.
  EXPECT_EQ(statuses_[3].message, L"First frame received via ffmpeg_software.");
  EXPECT_EQ(statuses_.back().message, L"control channel send failed: closed");
}

}  // namespace
}  // namespace velmora::app
