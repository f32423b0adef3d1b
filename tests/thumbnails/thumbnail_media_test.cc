// Thumbnail sessions with real media: the local service executable (its edge
// and WebRTC peer in a process of their own) and the client's shared
// runtime in this one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/thumbnails/thumbnail_runtime_pool.h"
#include "app/thumbnails/thumbnail_session.h"
#include "tests/controller_session/local_service_process.h"
#include "tests/thumbnails/session_test_support.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::LocalServiceProcess;
using testing::SessionRecorder;

nlohmann::json EdgeSessions(const LocalServiceProcess& service) {
  return nlohmann::json::parse(service.Call("GET", "/test/edge/sessions").body, nullptr, false);
}

bool WaitForOpenSockets(const LocalServiceProcess& service, int count, std::chrono::milliseconds timeout) {
  return testing::WaitUntil(
      [&] {
        const auto sessions = EdgeSessions(service);
        return sessions.is_object() && sessions.value("open_sockets", -1) == count;
      },
      timeout);
}

void SetFault(const LocalServiceProcess& service, std::int64_t device, const std::string& fault) {
  service.Call("POST", "/test/edge/thumbnail-fault", nlohmann::json{{"device_id", device}, {"fault", fault}}.dump());
}

class ThumbnailMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Running()); }

  ShellThumbnailSessionConfig Config(std::int64_t device) {
    ShellThumbnailSessionConfig config;
    config.api_base_url = service_.BaseUrl();
    config.user_token = "tok-1";
    config.device_id = device;
    config.shared_runtime = runtime_;
    return config;
  }

  LocalServiceProcess service_;
  std::shared_ptr<vykrtc::Runtime> runtime_ =
      ShellThumbnailRuntimePool(true).AcquireRuntime(nullptr, "direct");
};

TEST_F(ThumbnailMediaTest, ThumbnailProfileFramesAndTheEdgeSeesOneSocketUntilTheStop) {
  ASSERT_TRUE(runtime_);
  std::vector<vykrtc::DecodedVideoFrame> frames;
  std::mutex frames_mutex;
  SessionRecorder recorder;
  ShellThumbnailSessionCallbacks callbacks = recorder.Callbacks();
  auto count_frame = callbacks.on_frame;
  callbacks.on_frame = [&, count_frame](vykrtc::DecodedVideoFrame frame) {
    {
      std::lock_guard lock(frames_mutex);
      if (frames.size() < 64) frames.push_back(frame);
    }
    count_frame(frame);
  };
  {
    ShellThumbnailSession session;
    ASSERT_TRUE(session.Start(Config(42), callbacks));
    ASSERT_TRUE(recorder.WaitForFrames(1, 30s));
    const auto sessions = EdgeSessions(service_);
    ASSERT_EQ(sessions.value("open_sockets", -1), 1) << sessions.dump();
    EXPECT_EQ(sessions["sessions"][0]["device_id"], "42");
    EXPECT_EQ(sessions["sessions"][0]["route"], "/sessions/h265");
    EXPECT_EQ(sessions["sessions"][0]["peer"], true);
    // A live stream keeps coming at its rate; a loaded machine gets slack.
    const int before = recorder.Frames();
    std::this_thread::sleep_for(2s);
    EXPECT_GE(recorder.Frames() - before, 10);
    session.Stop();
    const std::shared_future<void> closed = session.TakeCloseFuture();
    if (closed.valid()) {
      EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
    }
  }
  EXPECT_EQ(recorder.FirstFrames(), 1);
  EXPECT_TRUE(WaitForOpenSockets(service_, 0, 10s));
  std::lock_guard lock(frames_mutex);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].width, 180);
  EXPECT_EQ(frames[0].height, 320);
  EXPECT_TRUE(frames[0].picture);
}

TEST(ThumbnailProfileSwitchTest, SizeAndRateOfTheThumbnailProfileAreSettable) {
  LocalServiceProcess service({"--thumbnail-size", "160x288", "--thumbnail-fps", "10"});
  ASSERT_TRUE(service.Running());
  std::shared_ptr<vykrtc::Runtime> runtime = ShellThumbnailRuntimePool(true).AcquireRuntime(nullptr, "direct");
  std::atomic<int> width{0}, height{0};
  SessionRecorder recorder;
  ShellThumbnailSessionCallbacks callbacks = recorder.Callbacks();
  auto count_frame = callbacks.on_frame;
  callbacks.on_frame = [&, count_frame](vykrtc::DecodedVideoFrame frame) {
    width.store(frame.width);
    height.store(frame.height);
    count_frame(frame);
  };
  ShellThumbnailSession session;
  ShellThumbnailSessionConfig config;
  config.api_base_url = service.BaseUrl();
  config.user_token = "tok-1";
  config.device_id = 5;
  config.shared_runtime = runtime;
  ASSERT_TRUE(session.Start(config, callbacks));
  ASSERT_TRUE(recorder.WaitForFrames(1, 30s));
  EXPECT_EQ(width.load(), 160);
  EXPECT_EQ(height.load(), 288);
  session.Stop();
  const std::shared_future<void> closed = session.TakeCloseFuture();
  if (closed.valid()) {
    EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
  }
}

TEST_F(ThumbnailMediaTest, PerDeviceFaultsOfTheEdge) {
  SetFault(service_, 7, "no_answer");
  SetFault(service_, 8, "error");
  SetFault(service_, 9, "close");
  SessionRecorder no_answer, error, closed;
  ShellThumbnailSession a, b, c;
  ShellThumbnailSessionConfig silent = Config(7);
  silent.answer_deadline = 2s;
  ASSERT_TRUE(a.Start(std::move(silent), no_answer.Callbacks()));
  ASSERT_TRUE(b.Start(Config(8), error.Callbacks()));
  ASSERT_TRUE(c.Start(Config(9), closed.Callbacks()));

  // The edge closed: the run ends by itself, with no stop requested.
  ASSERT_TRUE(closed.WaitForRunEnd(30s));
  EXPECT_FALSE(closed.RunEnds()[0].stop_requested);
  EXPECT_FALSE(c.IsRunning());
  EXPECT_TRUE(closed.HasLine(L"[thumb] receive_loop_end device_id=9 reason=edge_closed answered=0 saw_first_frame=0"));
  // An edge error is only logged; the stream still comes.
  ASSERT_TRUE(error.WaitForLine(L"[thumb] edge_error device_id=8 detail=thumbnail fault", 30s));
  EXPECT_TRUE(error.WaitForFrames(1, 30s));
  // No answer: the run gives up at its answer deadline, by itself.
  ASSERT_TRUE(no_answer.WaitForRunEnd(30s));
  EXPECT_FALSE(no_answer.RunEnds()[0].stop_requested);
  EXPECT_TRUE(
      no_answer.HasLine(L"[thumb] receive_loop_end device_id=7 reason=answer_timeout answered=0 saw_first_frame=0"));
  EXPECT_FALSE(no_answer.HasLine(L"[thumb] answer_applied"));
  EXPECT_EQ(no_answer.Frames(), 0);
  a.Stop();
  b.Stop();
  c.Stop();
  for (ShellThumbnailSession* session : {&a, &b, &c}) {
    const std::shared_future<void> close = session->TakeCloseFuture();
    if (close.valid()) {
      EXPECT_EQ(close.wait_for(10s), std::future_status::ready);
    }
  }
  EXPECT_TRUE(WaitForOpenSockets(service_, 0, 10s));
}

// A stream whose answer comes but whose picture never does gives up at its
// first-frame deadline.
TEST_F(ThumbnailMediaTest, AnAnsweredStreamWithoutAPictureEndsAtItsFirstFrameDeadline) {
  SessionRecorder recorder;
  ShellThumbnailSession session;
  ShellThumbnailSessionConfig config = Config(11);
  config.first_frame_deadline = 1ms;  // passes before any frame can come
  ASSERT_TRUE(session.Start(std::move(config), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForRunEnd(30s));
  EXPECT_TRUE(recorder.HasLine(L"[thumb] receive_loop_end device_id=11 reason=first_frame_timeout"));
  session.Stop();
  const std::shared_future<void> close = session.TakeCloseFuture();
  if (close.valid()) {
    EXPECT_EQ(close.wait_for(10s), std::future_status::ready);
  }
}

TEST_F(ThumbnailMediaTest, TwelveStreamsOnOneRuntimeAllKeepComing) {
  constexpr int kStreams = 12;
  std::vector<std::unique_ptr<SessionRecorder>> recorders;
  std::vector<std::unique_ptr<ShellThumbnailSession>> sessions;
  for (int i = 0; i < kStreams; ++i) {
    recorders.push_back(std::make_unique<SessionRecorder>());
    sessions.push_back(std::make_unique<ShellThumbnailSession>());
    ASSERT_TRUE(sessions.back()->Start(Config(100 + i), recorders.back()->Callbacks()));
  }
  for (const auto& recorder : recorders) ASSERT_TRUE(recorder->WaitForFrames(1, 60s));
  std::vector<int> before;
  for (const auto& recorder : recorders) before.push_back(recorder->Frames());
  std::this_thread::sleep_for(3s);
  for (int i = 0; i < kStreams; ++i) EXPECT_GE(recorders[i]->Frames() - before[i], 3) << "stream " << i;
  EXPECT_EQ(EdgeSessions(service_).value("peers", -1), kStreams);
  for (auto& session : sessions) session->RequestStopAsync(false);
  for (auto& session : sessions) session->Stop();
  for (auto& session : sessions) {
    const std::shared_future<void> close = session->TakeCloseFuture();
    if (close.valid()) {
      EXPECT_EQ(close.wait_for(10s), std::future_status::ready);
    }
  }
  EXPECT_TRUE(WaitForOpenSockets(service_, 0, 15s));
}

}  // namespace
}  // namespace velmora::app
