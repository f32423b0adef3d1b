// A host that relaunches itself after its OpenGL context was lost hands the
// shell's watch on to the copy: the copy gets the shell's channel and events,
// the shell learns its pid before the old host leaves, the copy starts only
// once the old host let go, and a copy that never came up is ended.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/renderer_recovery.h"
#include "app/stream_window_host/window_state.h"
#include "tests/stream_window_host/host_harness.h"
#include "tests/support/file_contents.h"

namespace velmora::app::stream_window_host::testing {
namespace {

using namespace std::chrono_literals;

class RelaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness_.ok());
    state_.config_path = harness_.WriteStreamFile(42);
    state_.close_notify_window = harness_.shell().channel_name();
    state_.close_notify_event_name = harness_.shell().close_event_name();
    state_.cleanup_complete_event_name = harness_.shell().cleanup_event_name();
    state_.events = std::make_unique<HostEventTarget>([](HostEvent&) {});
    state_.events->SetWindowOpen(true);
    window_state_->log = MakeHostLogSink(HostLogFilePath());
  }

  HostHarness harness_;
  AppState state_;
  std::shared_ptr<WindowState> window_state_ = std::make_shared<WindowState>();
};

std::vector<std::string> CommandLine(pid_t pid) {
  const std::string raw = velmora::testing::ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  size_t start = 0;
  for (size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
    arguments.push_back(raw.substr(start, end - start));
  }
  return arguments;
}

std::string After(const std::vector<std::string>& arguments, const std::string& option) {
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == option) return arguments[i + 1];
  }
  return {};
}

TEST_F(RelaunchTest, TheCopyStaysUnderTheShellsWatchAndWaitsForThisHost) {
  EXPECT_EQ(DecideRecoveryAction(false, true, false, 0, L"gl_context_lost:0x92BB"), RecoveryAction::kRelaunch);
  pid_t child = 0;
  ASSERT_TRUE(RelaunchStreamWindowHost(state_, window_state_, VELMORA_APP_PATH, 60000, &child)) << harness_.Log();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(harness_.shell().WaitFor("relaunched", 10s));
  const auto seen = harness_.shell().Observations();
  EXPECT_EQ(seen.front().message.pid, ::getpid());
  EXPECT_EQ(seen.front().message.new_pid, child);

  const std::vector<std::string> arguments = CommandLine(child);
  EXPECT_EQ(After(arguments, "--relaunch-attempt"), "1");
  EXPECT_EQ(After(arguments, "--close-notify-window"), harness_.shell().channel_name());
  EXPECT_EQ(After(arguments, "--close-notify-event"), harness_.shell().close_event_name());
  EXPECT_EQ(After(arguments, "--cleanup-complete-event"), harness_.shell().cleanup_event_name());
  ASSERT_TRUE(state_.relaunch_handover_event);
  EXPECT_EQ(After(arguments, "--wait-cleanup-event"), state_.relaunch_handover_event->name());

  // The copy waits until this host has let go of the device.
  ASSERT_TRUE(harness_.WaitForLog("[startup] waiting_previous_cleanup", 30s)) << harness_.Log();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(harness_.Log().find("[stream-window] startup config="), std::string::npos);
  state_.relaunch_handover_event->Set();
  EXPECT_TRUE(harness_.WaitForLog("[startup] previous_cleanup_complete", 30s));
  EXPECT_TRUE(harness_.WaitForLog("[stream-window] startup config=", 30s));

  // Closed by the shell, the copy reports to the same shell.
  ::kill(child, SIGTERM);
  int status = 0;
  EXPECT_TRUE(WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60s));
  EXPECT_TRUE(harness_.shell().WaitFor("close_event", 10s));
  for (const auto& observation : harness_.shell().Observations()) {
    if (observation.what == "close_notice") {
      EXPECT_EQ(observation.message.pid, child);
    }
  }
}

TEST_F(RelaunchTest, ACopyThatNeverComesUpIsEnded) {
  const auto script = harness_.root() / "stuck-host.sh";
  std::ofstream(script) << "#!/bin/sh\nexec sleep 60\n";
  ::chmod(script.c_str(), 0700);
  pid_t child = 0;
  EXPECT_FALSE(RelaunchStreamWindowHost(state_, window_state_, script.string(), 500, &child));
  ASSERT_GT(child, 0);
  EXPECT_EQ(::kill(child, 0), -1) << "no second window can come up later";
  EXPECT_NE(harness_.Log().find("[renderer-recover] process_relaunch_ready_timeout"), std::string::npos);
  EXPECT_FALSE(harness_.shell().WaitFor("relaunched", 100ms));
  EXPECT_FALSE(state_.relaunched.load());
}

TEST_F(RelaunchTest, ACopyThatExitsBeforeItIsReadyIsNotWaitedFor) {
  const auto script = harness_.root() / "failing-host.sh";
  std::ofstream(script) << "#!/bin/sh\nexit 3\n";
  ::chmod(script.c_str(), 0700);
  const auto started = std::chrono::steady_clock::now();
  pid_t child = 0;
  EXPECT_FALSE(RelaunchStreamWindowHost(state_, window_state_, script.string(), 120000, &child));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "the copy's exit ends the wait";
  ASSERT_GT(child, 0);
  EXPECT_NE(harness_.Log().find("[renderer-recover] process_relaunch_child_exited"), std::string::npos);
  EXPECT_EQ(harness_.Log().find("process_relaunch_ready_timeout"), std::string::npos);
  EXPECT_FALSE(harness_.shell().WaitFor("relaunched", 100ms));
  EXPECT_FALSE(state_.relaunched.load());
  EXPECT_FALSE(state_.stop_requested.load()) << "this host carries on";
}

}  // namespace
}  // namespace velmora::app::stream_window_host::testing
