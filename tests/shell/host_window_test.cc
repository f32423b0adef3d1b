// Device windows as the shell starts, watches, switches and shuts them
// down, with a stand-in host process.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "app/host_channel/host_channel_client.h"
#include "base/text_conversion.h"
#include "app/host_channel/host_channel_endpoint.h"
#include "app/shell/click_routing.h"
#include "app/shell/shell_controls.h"
#include "app/shell/worker_threads.h"
#include "platform/unique_fd.h"
#include "tests/shell/shell_window_fixture.h"
#include "tests/support/file_contents.h"

namespace velmora::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool ProcessGone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

std::string ArgAfter(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return {};
}

// Writes `bytes` to the shell's channel as any process of this user could.
void WriteToChannel(const std::string& name, const std::string& bytes) {
  const std::optional<std::string> path = HostChannelSocketPath(name);
  ASSERT_TRUE(path);
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path->copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(socket.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class HostWindowTest : public ShellWindowTest {
 protected:
  void SignInAndOpen(std::int32_t device_index) {
    StartService(StandardSeed());
    OpenShell();
    ASSERT_TRUE(SignIn());
    ClickRect(state().card_rects_by_device[static_cast<std::size_t>(device_index)]);
    ASSERT_TRUE(WaitFor([this] { return state().status_text == L"控制窗口已打开。"; })) << state().status_text;
    ASSERT_TRUE(WaitFor([this] { return !HostArgs().empty(); }));
  }
};

TEST_F(HostWindowTest, OpeningADeviceStartsItsHostWithAPrivateFile) {
  ASSERT_NO_FATAL_FAILURE(SignInAndOpen(0));
  const std::vector<std::string> args = HostArgs();
  ASSERT_GE(args.size(), 6u);
  EXPECT_EQ(args[0], VELMORA_FAKE_HOST_PATH);
  EXPECT_EQ(args[1], "--stream-window-host");
  EXPECT_EQ(args[2], "--config");
  EXPECT_EQ(args[args.size() - 2], "--close-notify-window");
  const std::string config_path = args[3];
  EXPECT_EQ(fs::path(config_path).parent_path(), root_.path() / "src/headless_rtc_probe/config");
  EXPECT_EQ(fs::path(config_path).filename().string().rfind("probe.stream." + std::to_string(::getpid()) + ".", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(config_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const json config = json::parse(velmora::testing::ReadFileBytes(config_path));
  EXPECT_EQ(config.size(), 12u) << config.dump();
  EXPECT_EQ(config["device_id"], 101);
  EXPECT_EQ(config["display_code"], "VM-101");
  EXPECT_EQ(config["user_token"], state().runtime->session_token);
  EXPECT_EQ(config["api_base_url"], service_->BaseUrl());
  EXPECT_EQ(config["client_id"].get<std::string>().rfind("app-", 0), 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("[shell] launching_stream_window_async device_id=101 cloud_no=VM-101 remark=主力机 config="),
            std::string::npos);
  EXPECT_NE(log.find("[shell] launched_stream_window device_id=101 pid="), std::string::npos);
  EXPECT_EQ(log.find(state().runtime->session_token), std::string::npos) << "no token in the log";

  // The same device again does nothing; another one switches.
  ClickRect(state().card_rects_by_device[0]);
  ASSERT_EQ(HostPids().size(), 1u);
  const pid_t first = HostPids().front();
  ClickRect(state().card_rects_by_device[1]);
  EXPECT_EQ(state().status_text, L"正在切换控制窗口...");
  ASSERT_TRUE(WaitFor([this] { return HostPids().size() == 2 && state().status_text == L"控制窗口已打开。"; }));
  EXPECT_TRUE(WaitFor([first] { return ProcessGone(first); }, 5000)) << "the old host is reaped";
  const json second = json::parse(velmora::testing::ReadFileBytes(ArgAfter(HostArgs(), "--config")));
  EXPECT_EQ(second["device_id"], 102);
  EXPECT_EQ(state().runtime->host_device_id, 102);
}

// The old host still cleans up when the shell hears of its close, by its
// channel line or by its close event: the new one waits for that clean-up.
class HostCloseSignalTest : public HostWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostCloseSignalTest, SwitchingLetsTheNewHostWaitForTheOldOnesCleanup) {
  velmora::testing::ScopedEnv fake_mode("FAKE_HOST_MODE", GetParam());
  velmora::testing::ScopedEnv cleanup("FAKE_HOST_CLEANUP_MS", "1500");
  ASSERT_NO_FATAL_FAILURE(SignInAndOpen(0));
  const std::vector<std::string> first_args = HostArgs();
  ASSERT_EQ(HostPids().size(), 1u);
  const pid_t first = HostPids().front();
  ClickRect(state().card_rects_by_device[1]);
  ASSERT_TRUE(WaitFor([this] { return HostPids().size() == 2; }));
  const std::vector<pid_t> pids = HostPids();
  const pid_t second = pids[0] == first ? pids[1] : pids[0];
  const std::vector<std::string> second_args = HostArgs();
  EXPECT_FALSE(ArgAfter(first_args, "--cleanup-complete-event").empty());
  EXPECT_EQ(ArgAfter(second_args, "--wait-cleanup-event"), ArgAfter(first_args, "--cleanup-complete-event"));
  EXPECT_NE(ArgAfter(second_args, "--close-notify-event"), ArgAfter(first_args, "--close-notify-event"));
  EXPECT_EQ(ArgAfter(second_args, "--close-notify-window"), window()->notify_endpoint());
  ASSERT_TRUE(WaitFor([this] { return state().status_text == L"控制窗口已打开。"; })) << state().status_text;
  EXPECT_TRUE(WaitFor([first] { return ProcessGone(first); }, 10000)) << "the old host is reaped";
  EXPECT_NE(Log().find("[shell] stream_window_close_observed device_id=101"), std::string::npos);
  // Closing the newest one by hand leaves the dashboard with no device window.
  ::kill(second, SIGTERM);
  ASSERT_TRUE(WaitFor([this] { return !state().runtime->host_process.valid(); }, 10000));
  EXPECT_EQ(state().status_text, L"控制窗口已关闭。");
}

INSTANTIATE_TEST_SUITE_P(ByLineAndByEvent, HostCloseSignalTest, ::testing::Values("line", "event"));

// Only a host this shell started may change the shell's settings, and each
// line speaks only for the process that wrote it.
// The device menu runs an event loop of its own; a sign-out that begins
// meanwhile (here it waits for the open device window to close) must keep
// its 打开控制窗口 from starting a host that the sign-out would never wait
// for.
TEST_F(HostWindowTest, ASignOutBegunWhileTheDeviceMenuIsOpenStartsNoHost) {
  ASSERT_NO_FATAL_FAILURE(SignInAndOpen(0));
  auto hosts_started = [this] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(hosts_.path())) n += entry.path().extension() == ".args";
    return n;
  };
  ASSERT_EQ(hosts_started(), 1u);
  bool answered = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || answered) return;
    answered = true;
    window()->controls().logout_button->click();
    for (QAction* action : menu->actions()) {
      if (action->text() == QString::fromWCharArray(L"打开控制窗口")) menu->setActiveAction(action);
    }
    QTest::keyClick(menu, Qt::Key_Return);
  });
  answer.start(20);
  OnThumbnailCardAction(window(), &state(), state().account.devices[1].id, 1);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(state().runtime->logout_in_progress) << "the sign-out still waits for the first host";
  EXPECT_FALSE(state().runtime->launch_pending);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kSignInView; }));
  QTest::qWait(300);
  EXPECT_EQ(hosts_started(), 1u) << "a host was started during the sign-out";
}

TEST_F(HostWindowTest, OnlyTheShellsOwnHostsCommitAQualitySwitch) {
  ASSERT_NO_FATAL_FAILURE(SignInAndOpen(0));
  ASSERT_EQ(HostPids().size(), 1u);
  const pid_t host = HostPids().front();
  const std::string channel = window()->notify_endpoint();
  HostChannelMessage commit;
  commit.type = HostChannelMessageType::kQualityCommit;
  commit.use_pro = true;
  commit.device_id = 101;
  commit.pid = ::getpid();  // a process of this user, but no host
  ASSERT_TRUE(SendHostChannelMessage(channel, commit));
  commit.pid = host;  // another process's name
  ASSERT_TRUE(SendHostChannelMessage(channel, commit));
  ASSERT_NO_FATAL_FAILURE(WriteToChannel(channel, "{\"pid\":1,\"type\":\"rewrite\"}\n"));
  ASSERT_NO_FATAL_FAILURE(WriteToChannel(channel, std::string(5000, 'x')));
  ::kill(host, SIGUSR1);  // the host itself
  ASSERT_TRUE(WaitFor([this] { return state().status_text == L"控制窗口已切换到高清。"; })) << state().status_text;
  const std::string log = Log();
  const std::string pid = std::to_string(::getpid());
  EXPECT_NE(log.find("[shell] ignored_quality_commit_from_unknown_pid pid=" + pid), std::string::npos);
  EXPECT_NE(log.find("[shell] ignored_host_notice_pid_mismatch peer_pid=" + pid), std::string::npos);
  EXPECT_NE(log.find("[shell] host_channel_rejected reason=malformed"), std::string::npos);
  EXPECT_NE(log.find("[shell] host_channel_rejected reason=too_long"), std::string::npos);
  EXPECT_EQ(log.find("stream_quality_switch_applied device_id=101 use_pro=1"),
            log.rfind("stream_quality_switch_applied")) << "applied once";
  const json prefs = json::parse(velmora::testing::ReadFileBytes(WideToUtf8(state().prefs_path)));
  EXPECT_EQ(prefs["use_pro_token"], true);

  // A close notice of a process that is not the open host changes nothing.
  HostChannelMessage stale;
  stale.type = HostChannelMessageType::kCloseNotice;
  stale.pid = ::getpid();
  ASSERT_TRUE(SendHostChannelMessage(channel, stale));
  ASSERT_TRUE(WaitFor([this] { return Log().find("ignored_stale_stream_window_close") != std::string::npos; }));
  EXPECT_TRUE(state().runtime->host_process.valid());
  EXPECT_FALSE(ProcessGone(host));
}

TEST_F(HostWindowTest, CrashedHostIsObservedWithItsExitCode) {
  velmora::testing::ScopedEnv mode("FAKE_HOST_MODE", "crash");
  velmora::testing::ScopedEnv after("FAKE_HOST_CRASH_MS", "300");
  StartService(StandardSeed());
  OpenShell();
  ASSERT_TRUE(SignIn());
  ClickRect(state().card_rects_by_device[0]);
  ASSERT_TRUE(WaitFor([this] { return state().status_text == L"控制窗口已关闭。"; })) << state().status_text;
  const std::string log = Log();
  EXPECT_NE(log.find("[shell] launched_stream_window device_id=101"), std::string::npos);
  EXPECT_NE(log.find("[shell] stream_window_exit_observed device_id=101 immediate_release=1 exit_code=3"),
            std::string::npos);
  EXPECT_FALSE(state().runtime->host_process.valid());
  ASSERT_EQ(HostPids().size(), 1u);
  EXPECT_TRUE(ProcessGone(HostPids().front()));
}

TEST_F(HostWindowTest, SignOutShutsTheHostDownAndRemovesItsFile) {
  ASSERT_NO_FATAL_FAILURE(SignInAndOpen(2));
  ASSERT_EQ(HostPids().size(), 1u);
  const pid_t host = HostPids().front();
  const std::string config_path = ArgAfter(HostArgs(), "--config");
  ASSERT_TRUE(fs::exists(config_path));
  Click(window()->controls().logout_button);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kSignInView; }));
  EXPECT_TRUE(ProcessGone(host)) << "ended and reaped";
  EXPECT_FALSE(fs::exists(config_path)) << "the token leaves with the account";
  const std::string log = Log();
  EXPECT_NE(log.find("[logout] begin stream_launch_pending=0 thumbnail_manager=0 thumbnail_shutdown_pending=0 "
                     "stream_process=1"),
            std::string::npos);
  EXPECT_NE(log.find("[logout] pending_cleanup_count=1"), std::string::npos);
  EXPECT_NE(log.find("[logout] cleanup_complete remaining=0 waiting_stream_launch=0"), std::string::npos);
}

TEST_F(HostWindowTest, ExitKillsAHostThatIgnoresItsCloseRequest) {
  velmora::testing::ScopedEnv mode("FAKE_HOST_MODE", "ignore_term");
  ASSERT_NO_FATAL_FAILURE(SignInAndOpen(0));
  ASSERT_EQ(HostPids().size(), 1u);
  const pid_t host = HostPids().front();
  QPointer<ShellWindow> shell = window();
  shell->close();
  EXPECT_FALSE(shell.isNull()) << "the window waits for the host";
  ASSERT_TRUE(WaitFor([&shell] { return shell.isNull(); }, 10000));
  EXPECT_TRUE(ProcessGone(host));
  const std::string log = Log();
  EXPECT_NE(log.find("[app-exit] pending_cleanup_count=1 waiting_stream_launch=0"), std::string::npos);
  EXPECT_NE(log.find("[app-exit] cleanup_complete remaining=0"), std::string::npos);
  const std::size_t finalize = log.find("[app-exit] finalize destroy_window");
  ASSERT_NE(finalize, std::string::npos);
  EXPECT_EQ(log.find("[app-exit] finalize destroy_window", finalize + 1), std::string::npos);
}

// A wall whose shutdown completes later, from a thread of its own.
class SlowWall : public ThumbnailWall {
 public:
  void CreateViewport(ShellWindow&, ShellState&) override {}
  QWidget* Viewport() const override { return nullptr; }
  void PlaceViewport(ShellWindow&, ShellState&) override {}
  void Sync(ShellWindow&, ShellState&) override {}
  void InvalidateViewportArea(ShellWindow&, ShellState&) override {}
  void RelayoutCards(ShellWindow&, ShellState&) override {}
  void SetCardsSuspended(ShellState&, bool) override {}
  void DispatchPendingStarts(ShellWindow&, ShellState&) override {}
  bool HasManager() const override { return live_; }
  bool BeginShutdown(ShellWindow& window, ShellState& state) override {
    live_ = false;
    state.runtime->thumbnail_shutdown_pending = true;
    std::thread([mailbox = window.shared_mailbox()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      auto record = std::make_unique<ShellMessagePayload>();
      mailbox->PostRecord(kShellMsgThumbnailShutdownDone, record);
    }).detach();
    return true;
  }
  bool FinishShutdown(ShellWindow&, ShellState& state, std::unique_ptr<ShellMessagePayload>) override {
    state.runtime->thumbnail_shutdown_pending = false;
    return true;
  }
  bool StepCardDestroy(ShellWindow&, ShellState&) override { return true; }
  bool RestartAfterRefresh(ShellWindow&, ShellState& state) override {
    // Its thumbnails stop and start again, slowly.
    state.runtime->thumbnail_shutdown_pending = restart_stays_pending_;
    return true;
  }
  bool RefreshFrameGeometry(ShellState&) override { return false; }
  bool HitTestCardControl(const ShellState&, std::int32_t, std::int32_t, std::int32_t) const override {
    return false;
  }

 protected:
  bool restart_stays_pending_ = false;

 private:
  bool live_ = true;
};

class RestartingWall : public SlowWall {
 public:
  RestartingWall() { restart_stays_pending_ = true; }
};

TEST_F(HostWindowTest, ExitWaitsForTheWallAndTheHostOnceEach) {
  StartService(StandardSeed());
  ShellWindowParts parts;
  parts.thumbnail_wall = std::make_unique<SlowWall>();
  OpenShell(std::move(parts));
  ASSERT_TRUE(SignIn());
  ClickRect(state().card_rects_by_device[0]);
  ASSERT_TRUE(WaitFor([this] { return state().status_text == L"控制窗口已打开。"; }));
  QPointer<ShellWindow> shell = window();
  shell->close();
  ASSERT_TRUE(WaitFor([&shell] { return shell.isNull(); }, 10000));
  const std::string log = Log();
  EXPECT_NE(log.find("[app-exit] begin stream_launch_pending=0 thumbnail_manager=1"), std::string::npos);
  EXPECT_NE(log.find("[app-exit] pending_cleanup_count=2"), std::string::npos);
  const std::size_t one = log.find("[app-exit] cleanup_complete remaining=1");
  const std::size_t zero = log.find("[app-exit] cleanup_complete remaining=0");
  const std::size_t finalize = log.find("[app-exit] finalize destroy_window");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(zero, std::string::npos);
  EXPECT_LT(one, zero);
  EXPECT_LT(zero, finalize);
}

TEST_F(HostWindowTest, SwitchWhileTheWallRestartsStillOpensTheNewDevice) {
  velmora::testing::ScopedEnv held("FAKE_HOST_MODE", "hold_close");
  StartService(StandardSeed());
  ShellWindowParts parts;
  parts.thumbnail_wall = std::make_unique<RestartingWall>();
  OpenShell(std::move(parts));
  ASSERT_TRUE(SignIn());
  ClickRect(state().card_rects_by_device[0]);
  ASSERT_TRUE(WaitFor([this] { return state().status_text == L"控制窗口已打开。" && HostPids().size() == 1; }));
  const pid_t first = HostPids().front();
  ClickRect(state().card_rects_by_device[1]);
  ASSERT_EQ(state().status_text, L"正在切换控制窗口...");
  // The old window is still closing when a refresh restarts the wall.
  Click(window()->controls().refresh_button);
  ASSERT_TRUE(WaitFor([this] { return state().runtime->thumbnail_shutdown_pending; }));
  ASSERT_EQ(state().runtime->host_device_id, 101);
  ::kill(first, SIGUSR2);
  ASSERT_TRUE(WaitFor([this] { return state().runtime->host_device_id == 102; })) << state().status_text;
  EXPECT_TRUE(WaitFor([this] { return state().status_text == L"控制窗口已打开。"; })) << state().status_text;
}

// Threads the system refuses: the launch is undone, and the hosts are shut
// down on the spot instead of by a worker that never runs.
TEST_F(HostWindowTest, LaunchAndShutdownThreadsThatCannotStart) {
  StartService(StandardSeed());
  ShellWindowParts parts;
  bool refuse = false;
  parts.start_thread = [&refuse](std::function<void()> body) {
    return !refuse && StartDetachedThread(std::move(body));
  };
  OpenShell(std::move(parts));
  ASSERT_TRUE(SignIn());
  refuse = true;
  ClickRect(state().card_rects_by_device[0]);
  EXPECT_EQ(state().status_text, L"无法打开控制窗口。");
  EXPECT_FALSE(state().runtime->launch_pending);
  EXPECT_TRUE(HostPids().empty());
  refuse = false;
  ClickRect(state().card_rects_by_device[0]);
  ASSERT_TRUE(WaitFor([this] { return state().status_text == L"控制窗口已打开。"; })) << "a later click opens it";
  ASSERT_TRUE(WaitFor([this] { return HostPids().size() == 1; }));
  const pid_t host = HostPids().front();
  refuse = true;
  Click(window()->controls().logout_button);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kSignInView; }));
  EXPECT_TRUE(ProcessGone(host));
  const std::string log = Log();
  EXPECT_NE(log.find("[shell] stream_window_launch_thread_failed device_id=101"), std::string::npos);
  EXPECT_NE(log.find("[shell] stream_window_shutdown_inline hosts=1"), std::string::npos);
  EXPECT_NE(log.find("[logout] pending_cleanup_count=0"), std::string::npos);
}

TEST_F(HostWindowTest, EarlierShellsFilesAreRemovedAtStart) {
  StartService(StandardSeed());
  const fs::path config = root_.path() / "src/headless_rtc_probe/config";
  std::ofstream(config / "probe.stream.1.99.101.json") << R"({"user_token":"old"})";
  std::ofstream(config / "probe.local.json") << "{}";
  OpenShell();
  EXPECT_FALSE(fs::exists(config / "probe.stream.1.99.101.json"));
  EXPECT_TRUE(fs::exists(config / "probe.local.json"));
}

}  // namespace
}  // namespace velmora::app::testing
