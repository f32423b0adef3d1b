// A controller session end to end with media: the local service runs as a
// process of its own with its edge and the independent WebRTC peer, which
// sends H.265 video of a moving test picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/controller_session/controller_session.h"
#include "tests/controller_session/controller_test_support.h"
#include "tests/controller_session/local_service_process.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::CallbackRecorder;

// Media needs the peer in a process of its own.
class ControllerMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Running()) << "local service did not start"; }

  std::vector<std::string> DeviceTexts(const char* type, size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> found;
    do {
      found.clear();
      for (const auto& text : service_.DeviceControlTexts()) {
        const auto message = nlohmann::json::parse(text, nullptr, false);
        if (message.is_object() && message.value("type", "") == type) found.push_back(text);
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return found;
  }

  testing::LocalServiceProcess service_;
};

TEST_F(ControllerMediaTest, FirstDecodedFrameWithTheStatusSequence) {
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(service_.WriteConfig(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForStatus(6, 25s)) << "statuses so far: " << recorder.Statuses().size();
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Frames() > 0; }, 5s));

  const std::vector<int> kinds = recorder.StatusKinds();
  ASSERT_GE(kinds.size(), 6u);
  EXPECT_EQ(std::vector<int>(kinds.begin(), kinds.begin() + 5), (std::vector<int>{0, 1, 2, 3, 4}));
  for (size_t index = 5; index < kinds.size(); ++index) {
    EXPECT_TRUE(kinds[index] == 5 || kinds[index] == 6) << "unexpected status kind " << kinds[index];
  }
  const auto statuses = recorder.Statuses();
  for (const auto& status : statuses) {
    if (status.kind == 6) {
      EXPECT_EQ(status.message, L"First frame received via ffmpeg_software.");
    }
  }

  const ControllerPresentedFrame frame = recorder.FirstFrame();
  EXPECT_EQ(frame.width, 720);
  EXPECT_EQ(frame.height, 1280);
  EXPECT_NE(frame.picture, nullptr);
  EXPECT_GE(frame.frame_id, 1u);

  // The frame size goes to the device once, and pings keep the channel alive.
  const auto meta = DeviceTexts("video_meta", 1, 5s);
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0], R"({"type":"video_meta","vh":1280,"vw":720})");
  EXPECT_EQ(DeviceTexts("ping", 2, 5s).size(), 2u);
  EXPECT_EQ(DeviceTexts("video_meta", 2, 100ms).size(), 1u);

  // The live status comes on every pass (at least twice a second), so that
  // the host's caption returns to it after a passing error.
  const auto count_first_frame_statuses = [&] {
    int count = 0;
    for (int kind : recorder.StatusKinds()) count += kind == 6 ? 1 : 0;
    return count;
  };
  const int seen = count_first_frame_statuses();
  EXPECT_TRUE(recorder.WaitFor([&] { return count_first_frame_statuses() >= seen + 3; }, 5s));

  // Decoder diagnostics flow while live.
  EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.Lines(4).empty(); }, 3s));
  EXPECT_EQ(recorder.Lines(4).front().rfind(L"[decoder] backend=", 0), 0u);

  session.RequestStop();
  session.Stop();
  const int frames = recorder.Frames();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.Frames(), frames) << "a frame after Stop";
}

// A frame callback that sends a control message takes the lock a stop request
// holds; the stop must not wait for that callback under the lock.
TEST_F(ControllerMediaTest, AStopRequestWhileAFrameCallbackSendsDoesNotDeadlock) {
  // Shared with the callback and kept alive even if the stop hangs, so that a
  // failure ends the test instead of the whole run.
  struct Shared {
    ControllerSession session;
    CallbackRecorder recorder;
    std::atomic<bool> hold{false};
    std::atomic<bool> in_callback{false};
    std::atomic<int> sends{0};
  };
  auto* shared = new Shared;
  ControllerSessionCallbacks callbacks = shared->recorder.Callbacks();
  const auto record = callbacks.on_frame;
  callbacks.on_frame = [shared, record](ControllerPresentedFrame frame) {
    record(frame);
    if (!shared->hold.load()) return;
    shared->in_callback = true;
    std::this_thread::sleep_for(200ms);  // the stop request arrives meanwhile
    shared->session.SendKey("down", "KEYCODE_A", 0, 0);
    ++shared->sends;
  };
  ASSERT_TRUE(shared->session.StartFromConfigPath(service_.WriteConfig(), callbacks));
  ASSERT_TRUE(shared->recorder.WaitFor([&] { return shared->recorder.Frames() > 0; }, 25s));
  shared->hold = true;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!shared->in_callback.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(shared->in_callback.load());
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  std::thread stopper([shared, stopped] {
    shared->session.RequestStop();
    stopped->set_value();
  });
  if (done.wait_for(10s) != std::future_status::ready) {
    stopper.detach();  // both stay blocked; the session is left to the process's end
    FAIL() << "the stop request and the frame callback wait for each other";
  }
  stopper.join();
  shared->session.Stop();
  EXPECT_GE(shared->sends.load(), 1);
  delete shared;
}

TEST_F(ControllerMediaTest, ARestartedHandleStreamsAgain) {
  ControllerSession session;
  CallbackRecorder first;
  ASSERT_TRUE(session.StartFromConfigPath(service_.WriteConfig(), first.Callbacks()));
  ASSERT_TRUE(first.WaitFor([&] { return first.Frames() > 0; }, 25s));
  const ControllerSwitchPrepareResult prepared = session.PrepareForSwitch();
  EXPECT_TRUE(prepared.had_active_session);
  EXPECT_TRUE(prepared.worker_joined);
  EXPECT_TRUE(prepared.ready_for_restart);
  session.FinalizeAfterSwitch();
  const int frames = first.Frames();

  ControllerSession next;
  CallbackRecorder second;
  ASSERT_TRUE(next.StartFromConfigPath(service_.WriteConfig(), second.Callbacks()));
  ASSERT_TRUE(second.WaitFor([&] { return second.Frames() > 0; }, 25s));
  EXPECT_EQ(first.Frames(), frames) << "the switched-away handle delivered a frame";
  next.Stop();
}

TEST_F(ControllerMediaTest, AnotherClientTakingTheStreamEndsTheSession) {
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(service_.WriteConfig(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Frames() > 0; }, 25s));
  service_.SetOtherClientOwns(true);
  ASSERT_TRUE(recorder.WaitForStatus(8, 10s));
  ASSERT_TRUE(recorder.WaitForLine(L"[controller] worker_scope_cleanup_end", 5s));
  const auto statuses = recorder.Statuses();
  EXPECT_EQ(statuses.back().kind, 8);
  EXPECT_EQ(statuses.back().message, L"已切换到其他端，当前画面已关闭");
  const int frames = recorder.Frames();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.Frames(), frames);
  session.Stop();
}

// A device whose edge aggregates NAL units and gives the parameter sets only
// in the answer still plays from its first key frame.
TEST(ControllerMediaPacketizationTest, AggregatedStreamWithParameterSetsOnlyInTheAnswerPlays) {
  testing::LocalServiceProcess service({"--peer-aggregate", "max-size", "--peer-parameter-sets", "fmtp"});
  ASSERT_TRUE(service.Running()) << "local service did not start";
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(service.WriteConfig(), recorder.Callbacks()));
  EXPECT_TRUE(recorder.WaitFor([&] { return recorder.Frames() >= 30; }, 25s)) << "frames " << recorder.Frames();
  session.RequestStop();
  session.Stop();
}

}  // namespace
}  // namespace velmora::app
