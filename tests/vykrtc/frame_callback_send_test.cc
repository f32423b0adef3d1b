// A control send from inside a frame delivery while a statistics collection
// waits for that delivery: inside the engine the collection waits on the
// signaling thread for the worker thread, which waits for the receive
// stream's lock that the delivery holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "tests/vykrtc/two_party_fixture.h"

namespace vykrtc::testing {
namespace {

class SendingSink : public SessionRecorder {
 public:
  void OnDecodedFrame(const DecodedVideoFrame& frame) override {
    SessionRecorder::OnDecodedFrame(frame);
    if (!armed.exchange(false)) return;
    in_delivery = true;
    while (!stats_asked.load()) std::this_thread::sleep_for(1ms);
    // Long enough for the collection to reach the worker thread, which then
    // waits for this delivery.
    std::this_thread::sleep_for(300ms);
    sent.set_value(session->SendControl(R"({"type":"ping"})"));
  }

  std::atomic<bool> armed{false};
  std::atomic<bool> in_delivery{false};
  std::atomic<bool> stats_asked{false};
  std::promise<bool> sent;
  Session* session = nullptr;
};

TEST_F(TwoPartyTest, AControlSendFromAFrameDeliveryWhileStatisticsAreCollectedGoesOut) {
  UsePeerProcess("180x320");
  // The sink is also the session's observer: however the test ends, the
  // session goes first.
  auto sink = std::make_unique<SendingSink>();
  struct SessionFirst {
    Signaling& signaling;
    std::unique_ptr<Session>& session;
    ~SessionFirst() {
      signaling.Attach(nullptr);
      session.reset();
    }
  } session_first{signaling_, session_};
  StartSession(*sink);
  sink->session = session_.get();
  ASSERT_TRUE(sink->WaitFor(60s, [&] { return sink->frames.size() > 5 && sink->control_open; }));
  // Past the session's one collection a second, so that this one reaches
  // the engine.
  std::this_thread::sleep_for(1100ms);
  sink->armed = true;
  ASSERT_TRUE(sink->WaitFor(10s, [&] { return sink->in_delivery.load(); }));
  std::thread collector([sink = sink.get(), session = session_.get()] {
    sink->stats_asked = true;
    session->GetStats();
  });
  std::future<bool> sent = sink->sent.get_future();
  if (sent.wait_for(10s) != std::future_status::ready) {
    // The engine's threads wait for each other for good: leave them to the
    // process's end rather than hang the tear-down.
    collector.detach();
    signaling_.Attach(nullptr);
    session_.release();
    runtime_.release();
    sink.release();
    FAIL() << "the send waited for the signaling thread, which waits for this frame delivery";
  }
  collector.join();
  EXPECT_TRUE(sent.get());
  // The peer answers the ping on the channel: the text really went out.
  EXPECT_TRUE(sink->WaitFor(10s, [&] {
    return std::find(sink->messages.begin(), sink->messages.end(), R"({"type":"pong"})") != sink->messages.end();
  }));
}

}  // namespace
}  // namespace vykrtc::testing
