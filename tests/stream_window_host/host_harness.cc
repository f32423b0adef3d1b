#include "tests/stream_window_host/host_harness.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "tests/support/beside_executable.h"
#include "tests/support/file_contents.h"

extern char** environ;

namespace velmora::app::stream_window_host::testing {
namespace {

using namespace std::chrono_literals;

std::string UniqueTag() {
  std::random_device random;
  return std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000);
}

}  // namespace

FakeShell::FakeShell(const std::string& tag)
    : channel_name_("velmora-shell-test-" + tag + ".sock"),
      close_event_name_("Local\\VelmoraStreamClose_" + tag),
      cleanup_event_name_("Local\\VelmoraStreamCleanup_" + tag) {
  close_event_ = platform::NamedEvent::Create(close_event_name_);
  cleanup_event_ = platform::NamedEvent::Create(cleanup_event_name_);
  listener_ = HostChannelListener::Start(channel_name_, [this](const HostChannelMessage& message, const HostChannelPeer&) {
    static const char* kNames[] = {"window_closed", "close_notice", "quality_commit", "relaunched"};
    Observe(kNames[static_cast<int>(message.type)], message);
  });
  WatchEvent(cleanup_event_.get(), "cleanup_event");
  WatchEvent(close_event_.get(), "close_event");
}

FakeShell::~FakeShell() {
  if (close_event_) close_event_->Interrupt();
  if (cleanup_event_) cleanup_event_->Interrupt();
  for (std::thread& watcher : watchers_) watcher.join();
  listener_.reset();
  platform::NamedEvent::Remove(close_event_name_);
  platform::NamedEvent::Remove(cleanup_event_name_);
}

void FakeShell::WatchEvent(platform::NamedEvent* event, const std::string& what) {
  if (event == nullptr) return;
  watchers_.emplace_back([this, event, what] {
    if (event->Wait(10min) != platform::NamedEventWait::kSignalled) return;
    // As the shell does: notices sent before the event are taken in first.
    if (listener_) listener_->DrainPending();
    Observe(what);
  });
}

void FakeShell::Observe(const std::string& what, const HostChannelMessage& message) {
  const bool cleanup_set = cleanup_event_ && cleanup_event_->IsSet();
  std::lock_guard lock(mutex_);
  bool notice_in = false;
  for (const auto& seen : seen_) notice_in = notice_in || seen.what == "close_notice";
  seen_.push_back({what, message, std::chrono::steady_clock::now(), cleanup_set, notice_in});
  changed_.notify_all();
}

std::vector<ShellObservation> FakeShell::Observations() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<std::string> FakeShell::Order() const {
  std::vector<std::string> order;
  for (const auto& seen : Observations()) order.push_back(seen.what);
  return order;
}

bool FakeShell::WaitFor(const std::string& what, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& seen : seen_) {
      if (seen.what == what) return true;
    }
    return false;
  });
}

HostProcess::HostProcess(const std::vector<std::string>& arguments) {
  const std::string program = velmora::testing::BesideExecutable(VELMORA_APP_PATH);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

HostProcess::~HostProcess() {
  if (pid_ <= 0 || exit_code_) return;
  Terminate();
  if (!WaitForExit(10s)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void HostProcess::Terminate() {
  if (pid_ > 0 && !exit_code_) ::kill(pid_, SIGTERM);
}

std::optional<int> HostProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  WaitUntil(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return exit_code_;
}

HostHarness::HostHarness() {
  std::filesystem::create_directories(root_.path() / "src/headless_rtc_probe/config");
  std::filesystem::create_directories(root_.path() / "logs");
  ::chmod(runtime_.path().c_str(), 0700);
  ::setenv("VELMORA_NATIVE_ROOT", root_.path().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  shell_ = std::make_unique<FakeShell>(UniqueTag());
}

HostHarness::~HostHarness() = default;

std::string HostHarness::WriteStreamFile(std::int64_t device_id, const nlohmann::json& overrides) {
  nlohmann::json config = {{"api_base_url", service_.BaseUrl()}, {"user_token", "tok-1"}, {"client_id", "client-7"},
                           {"device_id", device_id}, {"watch", true}, {"control", true}, {"use_pro_token", false}};
  config.update(overrides);
  const auto path = root_.path() / "src/headless_rtc_probe/config" /
                    ("probe.stream.test." + std::to_string(++streams_written_) + ".json");
  std::ofstream(path) << config.dump(2);
  ::chmod(path.c_str(), 0600);
  return path.string();
}

std::unique_ptr<HostProcess> HostHarness::StartHost(const std::string& stream_file, std::vector<std::string> extra,
                                                    bool with_shell) {
  std::vector<std::string> arguments = {"--stream-window-host", "--config", stream_file};
  if (with_shell) {
    arguments.insert(arguments.end(), {"--close-notify-event", shell_->close_event_name(), "--cleanup-complete-event",
                                       shell_->cleanup_event_name(), "--close-notify-window", shell_->channel_name()});
  }
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return std::make_unique<HostProcess>(arguments);
}

std::optional<unsigned long> HostHarness::WaitForHostWindow(const HostProcess& host) {
  return x_.WaitForWindow(host.pid(), "VYK\xE4\xBA\x91\xE6\x89\x8B\xE6\x9C\xBA", 30s);
}

ScreenRect HostHarness::VideoArea(unsigned long window) {
  const auto geometry = x_.Geometry(window).value_or(ScreenRect{});
  return ScreenRect{geometry.x, geometry.y, geometry.width - 41, geometry.height};
}

ScreenRect HostHarness::PictureArea(unsigned long window) {
  ScreenRect area = VideoArea(window);
  area.y += 37;
  area.height -= 37;
  return area;
}

std::string HostHarness::Log() const {
  return velmora::testing::ReadFileBytes(root_.path() / "logs/velmora_controller_app.log");
}

bool HostHarness::WaitForLog(const std::string& text, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return Log().find(text) != std::string::npos; }, limit);
}

std::vector<nlohmann::json> HostHarness::DeviceTexts(std::int64_t device_id) const {
  std::string path = "/test/device/control-texts";
  if (device_id >= 0) path += "?device_id=" + std::to_string(device_id);
  const auto reply = nlohmann::json::parse(service_.Call("GET", path).body, nullptr, false);
  std::vector<nlohmann::json> texts;
  if (!reply.is_object() || !reply.contains("texts")) return texts;
  for (const auto& text : reply["texts"]) texts.push_back(nlohmann::json::parse(text.get<std::string>(), nullptr, false));
  return texts;
}

nlohmann::json HostHarness::DeviceState(std::int64_t device_id) const {
  return nlohmann::json::parse(
      service_.Call("GET", "/test/device/state?device_id=" + std::to_string(device_id)).body, nullptr, false);
}

bool HostHarness::WaitForDeviceText(std::int64_t device_id, const std::function<bool(const nlohmann::json&)>& match,
                                    std::chrono::milliseconds limit) const {
  return WaitUntil(
      [&] {
        for (const auto& text : DeviceTexts(device_id)) {
          if (match(text)) return true;
        }
        return false;
      },
      limit);
}

void HostHarness::SetDeviceClipboard(const std::string& text) const {
  service_.Call("POST", "/test/device/clipboard", nlohmann::json{{"text", text}}.dump());
}

void HostHarness::TurnDevice(std::int64_t device_id, bool landscape) const {
  service_.Call("POST", "/test/device/orientation",
                nlohmann::json{{"device_id", device_id}, {"landscape", landscape}}.dump());
}

void HostHarness::HangUpDeviceOn(std::int64_t device_id, const std::string& type, const std::string& action) const {
  service_.Call("POST", "/test/device/hang-up",
                nlohmann::json{{"device_id", device_id}, {"type", type}, {"action", action}}.dump());
}

void HostHarness::SetFault(const std::string& path, const nlohmann::json& fault) const {
  nlohmann::json body = fault;
  body["path"] = path;
  service_.Call("POST", "/__control/fault", body.dump());
}

std::vector<nlohmann::json> OfType(const std::vector<nlohmann::json>& texts, const std::string& type) {
  std::vector<nlohmann::json> matching;
  for (const auto& text : texts) {
    if (text.is_object() && text.value("type", "") == type) matching.push_back(text);
  }
  return matching;
}

}  // namespace velmora::app::stream_window_host::testing
