#include "tests/shell/shell_window_fixture.h"

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/shell/shell_controls.h"
#include "app/shell/shell_view.h"
#include "app/shell_state/create_shell_state.h"
#include "tests/support/file_contents.h"

namespace velmora::app::testing {
namespace {

namespace fs = std::filesystem;

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "shell_window_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the test process
  QApplication::setQuitOnLastWindowClosed(false);
}

// The parent of a running (or unreaped) process; 0 when there is none.
pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream rest(line.substr(name_end + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

}  // namespace

nlohmann::json SeedLease(std::int64_t id, std::int64_t device_id, std::int64_t seconds_left) {
  auto stamp = [](std::int64_t offset) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + offset;
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text);
  };
  return {{"id", id}, {"device", {{"id", device_id}}}, {"plan", "month"}, {"start_at", stamp(-86400)},
          {"end_at", stamp(seconds_left)}};
}

nlohmann::json StandardSeed() {
  using nlohmann::json;
  json devices = json::array({
      {{"id", 101}, {"cloud_no", "VM-101"}, {"group_name", "办公"}, {"remark", "主力机"}},
      {{"id", 102}, {"cloud_no", "VM-102"}, {"group_name", "办公"}, {"remark", ""}},
      {{"id", 103}, {"cloud_no", "VM-103"}, {"group_name", ""}, {"remark", "备用"}},
      {{"id", 104}, {"cloud_no", "VM-104"}, {"group_name", "游戏"}, {"remark", ""}},
  });
  json leases = json::array(
      {SeedLease(1, 101, 20 * 86400), SeedLease(2, 102, 20 * 86400), SeedLease(3, 103, 20 * 86400)});
  return json{{"accounts",
               json::array({{{"phone", "13800000001"},
                             {"password", "pass-1234"},
                             {"sms_code", "246810"},
                             {"password_set", true},
                             {"devices", devices},
                             {"leases", leases},
                             {"transfer_records", json::array()},
                             {"groups", json::array({"办公", "游戏", "空组"})},
                             {"files", json::array()},
                             {"orders", json::array()}}})},
              {"notices", json::array({{{"title", "维护通知"}, {"content", "今晚维护"}}})},
              {"signup_sms_code", "135790"}};
}

ShellWindowTest::ShellWindowTest() {
  EnsureApplication();
  fs::create_directories(root_.path() / "src" / "headless_rtc_probe" / "config");
  fs::create_directories(root_.path() / "logs");
  fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
  root_env_ = std::make_unique<velmora::testing::ScopedEnv>("VELMORA_NATIVE_ROOT", root_.path().c_str());
  runtime_env_ = std::make_unique<velmora::testing::ScopedEnv>("XDG_RUNTIME_DIR", runtime_.path().c_str());
  hosts_env_ = std::make_unique<velmora::testing::ScopedEnv>("FAKE_HOST_DIR", hosts_.path().c_str());
  modal_watch_ = new QTimer();
  QObject::connect(modal_watch_, &QTimer::timeout, [this] { AnswerModals(); });
  modal_watch_->start(20);
}

ShellWindowTest::~ShellWindowTest() {
  // Only hosts that are still this process's children: the number of one
  // the shell reaped long ago may belong to another test's process by now.
  for (const pid_t pid : HostPids()) {
    if (ParentOf(pid) == ::getpid()) ::kill(pid, SIGKILL);
  }
  // A host may not have written its arguments yet: the shell knows it.
  if (!window_.isNull()) {
    const ShellRuntimeState& runtime = *window_->state()->runtime;
    if (runtime.host_process.valid()) runtime.host_process.Signal(SIGKILL);
    for (const ClosingHost& closing : runtime.closing_hosts) {
      if (closing.process.valid()) closing.process.Signal(SIGKILL);
    }
  }
  delete window_.data();
  for (const pid_t pid : HostPids()) ::waitpid(pid, nullptr, WNOHANG);
  delete modal_watch_;
}

void ShellWindowTest::StartService(const nlohmann::json& seed, const std::string& phone) {
  service_ = std::make_unique<LocalServiceProcess>(seed, std::vector<std::string>{});
  ASSERT_TRUE(service_->Running());
  const nlohmann::json prefs = {{"api_base_url", service_->BaseUrl()}, {"phone", phone},
                                {"remember_password", false}, {"transport_mode", "direct"}};
  std::ofstream(root_.path() / "src" / "headless_rtc_probe" / "config" / "shell.local.json") << prefs.dump();
}

ShellWindow* ShellWindowTest::OpenShell(ShellWindowParts parts) {
  return OpenShellWith(CreateShellState(), std::move(parts));
}

ShellWindow* ShellWindowTest::OpenShellWith(std::unique_ptr<ShellState> state, ShellWindowParts parts) {
  if (parts.host_executable == "/proc/self/exe") parts.host_executable = VELMORA_FAKE_HOST_PATH;
  window_ = new ShellWindow(std::move(state), std::move(parts));
  window_->show();
  WaitFor([this] { return window_->isVisible(); }, 5000);
  return window_.data();
}

bool ShellWindowTest::SignIn(const std::string& password) {
  ShellControls& controls = window_->controls();
  controls.password_edit->setText(QString::fromStdString(password));
  Click(controls.login_button);
  return WaitFor([this] { return window_ && state().active_view == kDashboardView; });
}

bool ShellWindowTest::WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(10);
  }
  return true;
}

void ShellWindowTest::Click(QWidget* widget) const { QTest::mouseClick(widget, Qt::LeftButton); }

void ShellWindowTest::ClickAt(int x, int y) const { QTest::mouseClick(window_.data(), Qt::LeftButton, {}, QPoint(x, y)); }

void ShellWindowTest::ClickRect(const ShellRect& rect) const {
  ClickAt(rect.left + rect.Width() / 2, rect.top + rect.Height() / 2);
}

void ShellWindowTest::Type(QWidget* widget, const std::string& utf8) const {
  QTest::keyClicks(widget, QString::fromStdString(utf8));
}

std::string ShellWindowTest::Log() const {
  return velmora::testing::ReadFileBytes(root_.path() / "logs" / "velmora_controller_app.log");
}

std::vector<pid_t> ShellWindowTest::HostPids() const {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(hosts_.path(), error)) {
    if (entry.path().extension() == ".args") pids.push_back(std::stoi(entry.path().stem().string()));
  }
  return pids;
}

std::vector<std::string> ShellWindowTest::HostArgs() const {
  std::vector<std::string> args;
  fs::path newest;
  fs::file_time_type newest_time{};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(hosts_.path(), error)) {
    if (entry.path().extension() != ".args") continue;
    if (newest.empty() || entry.last_write_time() > newest_time) {
      newest = entry.path();
      newest_time = entry.last_write_time();
    }
  }
  if (newest.empty()) return args;
  std::ifstream in(newest);
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

void ShellWindowTest::AnswerModals() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (auto* box = qobject_cast<QMessageBox*>(top)) {
      boxes_.push_back(box->text().toStdWString());
      box->done(QMessageBox::Ok);
      return;
    }
    if (top->objectName() == QLatin1String("VelmoraSetPasswordDialog")) {
      auto* edit = top->findChild<QLineEdit*>(QStringLiteral("set_password_edit"));
      auto* confirm = top->findChild<QPushButton*>(QStringLiteral("set_password_confirm"));
      if (edit != nullptr && confirm != nullptr) {
        edit->setText(QString::fromStdString(first_password_));
        confirm->click();
      }
      return;
    }
  }
}

}  // namespace velmora::app::testing
