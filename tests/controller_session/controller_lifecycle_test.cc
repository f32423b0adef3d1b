// Lifecycle of a controller session that never reaches a media peer: start
// rules, failures before the connection and every stop and preparation on
// an idle or ended handle.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/controller_session/controller_session.h"
#include "tests/controller_session/controller_test_support.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::CallbackRecorder;

const std::vector<std::wstring> kNothingHeldCleanup = {
    L"[controller] worker_cleanup_begin",
    L"[controller] cleanup(worker) session_already_null",
    L"[controller] cleanup(worker) signaling_already_null",
    L"[controller] cleanup(worker) runtime_already_null",
    L"[controller] worker_cleanup_end",
};

std::string MissingConfigPath() {
  return (std::filesystem::temp_directory_path() / "velmora-controller-no-such-dir" / "probe.stream.json").string();
}

TEST(ControllerLifecycleTest, NeverStartedHandleHasNothingToStopOrRelease) {
  ControllerSession session;
  EXPECT_FALSE(session.SendText("hello"));
  EXPECT_FALSE(session.SendTouch("down", -1, 0.5, 0.5, 1.0, 1, 720, 1280));
  EXPECT_FALSE(session.RequestClipboard(""));

  const ControllerSwitchPrepareResult prepared = session.PrepareForSwitch();
  EXPECT_FALSE(prepared.had_active_session);
  EXPECT_TRUE(prepared.signaling_close_requested);
  EXPECT_FALSE(prepared.worker_joined);
  EXPECT_TRUE(prepared.ready_for_restart);
  session.FinalizeAfterSwitch();

  ControllerSession other;
  const ControllerRestartPrepareResult restart = other.PrepareForRestart();
  EXPECT_FALSE(restart.had_resources_before);
  EXPECT_FALSE(restart.worker_joined);
  EXPECT_FALSE(restart.cleanup_attempted);
  EXPECT_FALSE(restart.resources_pending_after);
  EXPECT_TRUE(restart.ready_for_restart);

  ControllerSession idle;
  idle.Stop();
  idle.Stop();
}

TEST(ControllerLifecycleTest, SendsWithEmptyPayloadNeverSend) {
  ControllerSession session;
  EXPECT_FALSE(session.SendKey("down", "", 0, 0));
  EXPECT_FALSE(session.SendKey("", "", 0, 0));
  EXPECT_FALSE(session.SendText(""));
  EXPECT_FALSE(session.SetClipboard("", true));
}

TEST(ControllerLifecycleTest, MissingConfigFileFailsAndCleansUp) {
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(MissingConfigPath(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForLine(L"[controller] worker_cleanup_end", 5s));

  const auto statuses = recorder.Statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].kind, 0);
  EXPECT_EQ(statuses[0].message, L"");
  EXPECT_EQ(statuses[1].kind, 7);
  EXPECT_NE(statuses[1].message.find(L"Could not open config file: "), std::wstring::npos) << statuses[1].message;
  EXPECT_EQ(recorder.Lines(1), kNothingHeldCleanup);
  EXPECT_TRUE(recorder.Lines(0).empty());
  session.Stop();
}

TEST(ControllerLifecycleTest, StartAfterAWorkerThatEndedByItself) {
  ControllerSession session;
  CallbackRecorder first;
  ASSERT_TRUE(session.StartFromConfigPath(MissingConfigPath(), first.Callbacks()));
  ASSERT_TRUE(first.WaitForLine(L"[controller] worker_cleanup_end", 5s));
  // The ended worker was never joined; starting again must take it over
  // cleanly rather than overwrite a joinable thread.
  CallbackRecorder second;
  bool started = false;
  for (int attempt = 0; attempt < 100 && !started; ++attempt) {
    started = session.StartFromConfigPath(MissingConfigPath(), second.Callbacks());
    if (!started) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(second.WaitForStatus(7, 5s));
  session.Stop();
  EXPECT_EQ(first.StatusKinds(), (std::vector<int>{0, 7}));
}

TEST(ControllerLifecycleTest, StopOnAnEndedSessionRunsOnceAndSilencesTheHandle) {
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(MissingConfigPath(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForLine(L"[controller] worker_cleanup_end", 5s));
  session.Stop();
  const auto lines = recorder.Lines(1);
  EXPECT_EQ(lines.back(), L"[controller] stop_end");
  EXPECT_TRUE(recorder.HasLine(L"[controller] cleanup(stop) session_already_null"));
  const size_t calls = recorder.CallCount();
  session.Stop();
  session.RequestStop();
  EXPECT_EQ(recorder.CallCount(), calls);
}

}  // namespace
}  // namespace velmora::app
