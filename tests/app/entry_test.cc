/*
 * Checks how the program chooses its role and how the built executable behaves from outside.
 * SelectRole and JudgeGlVideo are called directly with tables of cases; the other tests go through
 * RunApp, which starts the executable in a child process, collects its output through a pipe and
 * returns its exit code. ExecutableTest gives a test its own root and runtime folders, so the log
 * it reads and the instance lock it meets belong to that test alone. In these tests 0 stands for
 * an orderly end or a refused second shell, 1 for a window that cannot be made, and 2 for an
 * OpenGL that cannot draw the video.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/entry/gl_video_check.h"
#include "app/entry/role_selection.h"
#include "app/entry/roles.h"
#include "platform/single_instance_lock.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::CountOccurrences;
using velmora::testing::ReadFileBytes;
using velmora::testing::TempFolder;
using velmora::testing::WaitUntil;

TEST(RoleSelection, FirstExactSwitchWins) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    AppRole role;
  };
  // Unknown switches are skipped and the first known one decides, whatever follows it. The last
  // five cases are near misses (other case, no dashes, cut short, "=1" added, trailing blank) and
  // fall back to the shell.
  const Case cases[] = {
      {{}, AppRole::kShell},
      {{"--verbose"}, AppRole::kShell},
      {{"--unknown", "--stream-popup"}, AppRole::kStreamWindowHost},
      {{"--stream-window-host", "--config", "x.json"}, AppRole::kStreamWindowHost},
      {{"--ensure-d3dcompiler-runtime", "--stream-window-host"},
       AppRole::kEnsureD3DCompilerRuntime},
      {{"--stream-popup", "--ensure-d3dcompiler-runtime"}, AppRole::kStreamWindowHost},
      {{"--STREAM-POPUP"}, AppRole::kShell},
      {{"stream-popup"}, AppRole::kShell},
      {{"--stream-popu"}, AppRole::kShell},
      {{"--stream-popup=1"}, AppRole::kShell},
      {{"--ensure-d3dcompiler-runtime "}, AppRole::kShell},
  };
  for (const auto& c : cases) {
    // A real switch in the program's place makes a scan from index 0 visible: the case without
    // arguments would then give kStreamWindowHost instead of kShell.
    std::vector<const char*> argv = {"--stream-popup"};  // the program name is not examined
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* arg : c.args) shown += std::string(arg) + " ";
    EXPECT_EQ(SelectRole(static_cast<int>(argv.size()), argv.data()), c.role) << shown;
  }
}

struct Outcome {
  // Also stays -1 when the pipe could not be made, when the deadline passed, or when a signal
  // ended the program. That is how the signal tests tell a handled signal from one that simply
  // killed the process.
  int exit_code = -1;  // -1 when the program did not exit by itself
  std::string error_output;  // the standard output and error, as they came
};

// Runs the executable with extra environment (and no display unless the
// environment names one), bounded to a few seconds. `while_running` is
// called once the program has run for a moment, with its pid.
Outcome RunApp(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::function<void(pid_t)>& while_running = {}) {
  int pipe_fds[2];
  // With O_CLOEXEC the child's two original pipe ends close at exec, while the dup2 copies on its
  // standard output and error stay open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    // Cleared first and set from env afterwards, so the desktop the tests run on does not leak in
    // but a test can still name a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(VELMORA_APP_PATH)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv needs the closing null. It returns only on failure, and _exit then gives 127 without
    // running the exit handlers copied from the test process.
    argv.push_back(nullptr);
    ::execv(VELMORA_APP_PATH, argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // Runs before anything is read from the pipe, so the program's output has to fit into the pipe's
  // buffer until the callback returns.
  if (while_running) while_running(child);
  Outcome outcome;
  // Counted from the callback's return, so a callback that waited eight seconds still leaves the
  // program ten to end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[1024];
  for (;;) {
    pollfd wait{pipe_fds[0], POLLIN, 0};
    // The short timeout brings the loop round to the deadline check even when the program prints
    // nothing. A closed pipe wakes poll as well, and read then returns 0.
    if (::poll(&wait, 1, 100) > 0) {
      const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
      // End of file comes only once no write end is open, which is why the parent closed its own
      // copy before this loop.
      if (got <= 0) break;
      outcome.error_output.append(buffer, static_cast<size_t>(got));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      break;
    }
  }
  ::close(pipe_fds[0]);
  // The child is reaped after a kill too, so no zombie is left behind.
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

class ExecutableTest : public ::testing::Test {
 protected:
  ExecutableTest() {
    fs::create_directories(root_.path() / "src" / "headless_rtc_probe" / "config");
    fs::create_directories(root_.path() / "logs");
    // The private runtime folder keeps a shell already running on the machine from holding the
    // lock these tests need.
    env_ = {{"VELMORA_NATIVE_ROOT", root_.path().string()},
            {"XDG_RUNTIME_DIR", runtime_.path().string()}};
  }
  // Reads the file afresh on each call, so a test can poll it while the program is still writing.
  std::string Log() const {
    return ReadFileBytes(root_.path() / "logs" / "velmora_controller_app.log");
  }

  TempFolder root_;
  TempFolder runtime_;
  std::map<std::string, std::string> env_;
};

TEST_F(ExecutableTest, HostRoleWithoutADisplayMakesNoWindowAndEndsWithOne) {
  auto env = env_;
  // Variables that are set but empty have to count as no display, just like missing ones.
  env.insert({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
  const Outcome outcome = RunApp({"--x", "--stream-popup"}, env);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(Log().find("[startup] window_create_failed reason=no_display"), std::string::npos) << Log();
}

TEST(GlVideoCheck, AnswersWhetherTheVideoCanBeDrawnWithOpenGl) {
  struct Case {
    GlContextFacts facts;
    bool can_draw;
    const char* reason;  // part of the report when it cannot
  };
  // Desktop OpenGL needs 3.3 and OpenGL ES 3.0, so "3.2" passes for ES and fails for desktop. A
  // software rasteriser is refused even at 4.5. The first renderer mentions LLVM and must still
  // pass, so that word alone may not decide. An empty version counts as 0.0.
  const Case cases[] = {
      {{true, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", "4.6 (Core Profile) Mesa 22.3.6", false}, true,
       ""},
      {{true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "3.3 (Core Profile) Mesa 22.3.6", false}, true, ""},
      {{true, "Mali-G52", "OpenGL ES 3.2 v1.r32p1", true}, true, ""},
      {{true, "NVIDIA GeForce GTX 1050/PCIe/SSE2", "4.6.0 NVIDIA 525.147.05", false}, true, ""},
      {{true, "Mesa Intel(R) HD Graphics (ILK)", "3.2 Mesa 22.3.6", false}, false, "OpenGL 3.2 is older than 3.3"},
      {{true, "Mali-400 MP", "OpenGL ES 2.0 Mesa 22.3.6", true}, false, "OpenGL ES 2.0 is older than 3.0"},
      {{true, "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6", false}, false,
       "software rasteriser"},
      {{true, "softpipe", "3.3 (Core Profile) Mesa 22.3.6", false}, false, "software rasteriser"},
      {{true, "", "", false}, false, "OpenGL 0.0 is older than 3.3"},
      {{false, "", "", false}, false, "no OpenGL context could be made"},
  };
  for (const auto& c : cases) {
    const GlVideoVerdict verdict = JudgeGlVideo(c.facts);
    EXPECT_EQ(verdict.can_draw, c.can_draw) << c.facts.renderer << " / " << c.facts.version;
    EXPECT_NE(verdict.report.find(c.can_draw ? "OpenGL can draw the video" : c.reason), std::string::npos)
        << verdict.report;
    // Without a context there is no renderer or version to report.
    if (c.facts.context_created) {
      EXPECT_NE(verdict.report.find("renderer: " + c.facts.renderer), std::string::npos) << verdict.report;
      EXPECT_NE(verdict.report.find("version: " + c.facts.version), std::string::npos) << verdict.report;
    }
  }
}

// The role against the X server's real OpenGL: Mesa's llvmpipe is a
// software rasteriser, and an OpenGL lowered below 3.3 is too old as well.
TEST_F(ExecutableTest, GraphicsCheckAnswersTwoForASoftwareOrTooOldOpenGl) {
  velmora::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start());
  auto env = env_;
  env["DISPLAY"] = xvfb.display();
  const Outcome software = RunApp({"--ensure-d3dcompiler-runtime"}, env);
  EXPECT_EQ(software.exit_code, 2) << software.error_output;
  EXPECT_NE(software.error_output.find("renderer: llvmpipe"), std::string::npos) << software.error_output;
  // A version of 4 is new enough, so the refusal here can come only from the renderer.
  EXPECT_NE(software.error_output.find("version: 4."), std::string::npos) << software.error_output;
  EXPECT_NE(software.error_output.find("OpenGL cannot draw the video: the renderer is a software rasteriser"),
            std::string::npos)
      << software.error_output;

  // The renderer is still llvmpipe, yet the report has to name the old version.
  env["MESA_GL_VERSION_OVERRIDE"] = "3.0";
  const Outcome old = RunApp({"--ensure-d3dcompiler-runtime"}, env);
  EXPECT_EQ(old.exit_code, 2) << old.error_output;
  EXPECT_NE(old.error_output.find("version: 3.0 Mesa"), std::string::npos) << old.error_output;
  EXPECT_NE(old.error_output.find("OpenGL 3.0 is older than 3.3"), std::string::npos) << old.error_output;

  // Without any display there is no context to ask, and no crash either.
  const Outcome none = RunApp({"--ensure-d3dcompiler-runtime"}, env_);
  // The graphics check answers 2 here, where the window roles end with 1 for want of a display.
  EXPECT_EQ(none.exit_code, 2) << none.error_output;
  EXPECT_NE(none.error_output.find("no OpenGL context could be made"), std::string::npos) << none.error_output;
}

// The first display number from 99 on that no X server listens on.
std::string UnservedXDisplay() {
  // The kernel lists bound socket paths at the end of their lines. Searching with the line break
  // keeps X99 from matching X990, and the file check also passes over numbers whose socket file
  // was left behind.
  const std::string sockets = ReadFileBytes("/proc/net/unix");
  for (int number = 99;; ++number) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    if (sockets.find(name + "\n") == std::string::npos && !fs::exists(name)) return ":" + std::to_string(number);
  }
}

// A display that names no server ends either role with 1, as a window that
// cannot be made does, not with the toolkit's abort and a crash report.
TEST_F(ExecutableTest, UnreachableDisplayEndsEitherRoleWithOne) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const std::string x11 = UnservedXDisplay();
  // Covers both ways to the toolkit's platform: worked out from the display variables, or named
  // outright in QT_QPA_PLATFORM.
  const Case cases[] = {
      {"shell, X11", {}, {{"DISPLAY", x11}}},
      {"host, X11", {"--stream-window-host"}, {{"DISPLAY", x11}}},
      {"shell, X11 named as the platform", {}, {{"DISPLAY", x11}, {"QT_QPA_PLATFORM", "xcb"}}},
      {"host, Wayland", {"--stream-popup"}, {{"WAYLAND_DISPLAY", "velmora-no-such-wayland"}}},
      {"shell, Wayland named as the platform", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "velmora-no-such-wayland"}}},
  };
  for (const auto& c : cases) {
    auto env = env_;
    env.insert(c.env.begin(), c.env.end());
    const Outcome outcome = RunApp(c.args, env);
    EXPECT_EQ(outcome.exit_code, 1) << c.what << ": " << outcome.error_output;
    // The toolkit's abort would leave a crash report in this folder.
    for (const auto& entry : fs::directory_iterator(root_.path() / "logs")) {
      EXPECT_EQ(entry.path().filename().string().find("velmora_controller_app_crash_"), std::string::npos)
          << c.what << ": " << entry.path();
    }
    if (c.args.empty()) {
      EXPECT_NE(outcome.error_output.find("cannot reach the display"), std::string::npos)
          << c.what << ": " << outcome.error_output;
    }
  }
  // The cases share one root, so this log holds the lines of all five runs. The "\r\n" after
  // "wayland=" pins that value as empty.
  const std::string log = Log();
  EXPECT_NE(log.find("[startup] window_create_failed reason=display_unreachable x11=" + x11 + " wayland=\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[startup] window_create_failed reason=display_unreachable x11= wayland=velmora-no-such-wayland"),
            std::string::npos)
      << log;
}

TEST_F(ExecutableTest, ShellWithoutDisplayLogsAndEndsWithOne) {
  const Outcome outcome = RunApp({}, env_);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.error_output.find("no display to show the shell on"), std::string::npos);
  const std::string log = Log();
  const size_t build = log.find("[shell] build=");
  const size_t role = log.find("[startup] role=shell pid=");
  ASSERT_NE(build, std::string::npos) << log;
  ASSERT_NE(role, std::string::npos) << log;
  // The state is created, and its build line written, before the shell finds that it has no
  // display.
  EXPECT_LT(build, role);
  EXPECT_NE(log.find(std::string(" exe=") + VELMORA_APP_PATH + " state_created ms_total="),
            std::string::npos)
      << log;
}

TEST_F(ExecutableTest, ShellClosesOnTerminationSignal) {
  // The offscreen platform lets the shell make its window without a display server.
  env_["QT_QPA_PLATFORM"] = "offscreen";
  const Outcome outcome = RunApp({}, env_, [this](pid_t pid) {
    // A signal sent before the window exists would test the start-up instead of the closing. If
    // the wait runs out, the signal is sent anyway and the checks below decide.
    WaitUntil([this] { return Log().find("[shell-startup] create_window_returned") != std::string::npos; },
              std::chrono::seconds(8), std::chrono::milliseconds(20));
    ::kill(pid, SIGTERM);
  });
  // An unhandled SIGTERM would leave -1 here.
  EXPECT_EQ(outcome.exit_code, 0) << outcome.error_output;
  const std::string log = Log();
  EXPECT_NE(log.find("[shell-startup] wm_create_done"), std::string::npos) << log;
  EXPECT_NE(log.find("[app-exit] finalize destroy_window"), std::string::npos) << log;
}

TEST_F(ExecutableTest, SecondShellIsRefusedWhileOneHoldsTheLock) {
  // Held by the test process itself, at the path the child finds through its XDG_RUNTIME_DIR.
  auto held = platform::SingleInstanceLock::TryAcquire(
      (runtime_.path() / kShellInstanceName).string(), nullptr);
  ASSERT_TRUE(held.has_value());
  const Outcome outcome = RunApp({}, env_);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_NE(outcome.error_output.find("程序正在退出或已经运行，请稍后再打开。"), std::string::npos);
  const std::string log = Log();
  EXPECT_NE(log.find("[startup] duplicate_shell_blocked pid="), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(" exe=") + VELMORA_APP_PATH + "\r\n"), std::string::npos) << log;
  // The refusal comes before any state is created.
  EXPECT_EQ(log.find("[shell] build="), std::string::npos);

  held.reset();
  // Exit code 1 is the missing display, which the shell reaches only after getting past the lock.
  EXPECT_EQ(RunApp({}, env_).exit_code, 1) << "a free lock lets the shell start";
}

// The second shell's notice ends on SIGTERM, SIGINT and SIGHUP as when it is
// dismissed, though the signals were blocked before the lock was tried.
TEST_F(ExecutableTest, SecondShellsNoticeEndsOnTerminationSignals) {
  auto held = platform::SingleInstanceLock::TryAcquire(
      (runtime_.path() / kShellInstanceName).string(), nullptr);
  ASSERT_TRUE(held.has_value());
  // With a platform to show it on, the notice stays open until the signal; without one, as in the
  // test before, the program ends by itself.
  env_["QT_QPA_PLATFORM"] = "offscreen";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // The log keeps the lines of earlier rounds, so the wait looks for one more than before; mere
    // presence would let the second signal go out too early.
    const size_t blocked_before = CountOccurrences(Log(), "[startup] duplicate_shell_blocked pid=");
    const Outcome outcome = RunApp({}, env_, [&](pid_t pid) {
      WaitUntil([&] { return CountOccurrences(Log(), "[startup] duplicate_shell_blocked pid=") > blocked_before; },
                std::chrono::seconds(8), std::chrono::milliseconds(20));
      ::kill(pid, signal);
    });
    EXPECT_EQ(outcome.exit_code, 0) << strsignal(signal) << ": " << outcome.error_output;
  }
}

}  // namespace
}  // namespace velmora::app
