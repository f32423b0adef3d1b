/*
 * Runs the local service as a child process for end-to-end tests and talks to it over HTTP. The
 * constructor writes a seed file into a new temporary folder, starts the program with its standard
 * output on a pipe and reads the ports it prints; port_ is set only after both have arrived. The
 * request methods build on BaseUrl(), and config files go into the same folder. The destructor
 * stops the child before it removes that folder.
 */
#include "tests/controller_session/local_service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "service/http_request.h"
#include "tests/support/beside_executable.h"

extern char** environ;

namespace velmora::app::testing {
namespace {

// Reads lines from `fd` until `deadline`; returns the value of "key=<n>".
int ReadPort(int fd, const std::string& key, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  // Gives 0 on timeout, on a read error and when the output ends, for instance because the child
  // exited. Lines that do not match are consumed, so keys must be asked for in the order they are
  // printed.
  for (;;) {
    size_t line_end;
    while ((line_end = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, line_end);
      // Whatever follows this line stays in the caller's buffer, since one read can deliver both
      // ports at once.
      buffer.erase(0, line_end + 1);
      // The key has to start the line, so "edge_port=5" does not answer a search for "port".
      if (line.rfind(key + "=", 0) == 0) return std::stoi(line.substr(key.size() + 1));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd poll_fd{fd, POLLIN, 0};
    // Waits no longer than the time left, so the read below is reached only when there is
    // something to fetch.
    if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return 0;
    char chunk[512];
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n <= 0) return 0;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

velmora::HttpResponse RequestUrl(const std::string& method, const std::string& url, const std::string& body) {
  velmora::HttpRequest request;
  request.method = method;
  request.url = url;
  request.body = body;
  if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  return velmora::PerformHttpRequest(request);
}

}  // namespace

// The token in this default seed is the one WriteConfig uses as user_token; change them together.
LocalServiceProcess::LocalServiceProcess(std::vector<std::string> extra_args)
    : LocalServiceProcess(nlohmann::json::parse(R"({"accounts":[{"phone":"13800000000","tokens":["tok-1"]}]})"),
                          std::move(extra_args)) {}

LocalServiceProcess::LocalServiceProcess(const nlohmann::json& seed_document, std::vector<std::string> extra_args) {
  std::random_device random;
  folder_ = std::filesystem::temp_directory_path() /
            ("velmora-controller-e2e-" + std::to_string(random()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(folder_);
  const auto seed = folder_ / "seed.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child starts.
  std::ofstream(seed) << seed_document.dump();

  int from_child[2];
  // The close-on-exec flag keeps the pipe's own descriptors out of the started program; the copy
  // made on descriptor 1 does not inherit the flag and stays open.
  if (pipe2(from_child, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  const std::string seed_path = seed.string();
  const std::string program = velmora::testing::BesideExecutable(VELMORA_LOCAL_SERVICE_PATH);
  // These are borrowed pointers: program, seed_path and extra_args must stay alive and unchanged
  // until posix_spawn returns.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                             const_cast<char*>("--port"), const_cast<char*>("0"),
                             const_cast<char*>("--seed"), const_cast<char*>(seed_path.c_str()),
                             const_cast<char*>("--edge-peer"), const_cast<char*>("webrtc")};
  for (std::string& arg : extra_args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // After a failed spawn the pid's content is unspecified; -1 keeps the destructor from signalling
  // it.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, the pipe never reports end of file, and an early exit of
  // the child would look like silence until the deadline.
  close(from_child[1]);
  output_ = from_child[0];
  if (pid_ <= 0) return;
  std::string buffer;
  // One deadline covers both reads, 10 seconds in total.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const int port = ReadPort(output_, "port", buffer, deadline);
  if (port > 0 && ReadPort(output_, "edge_port", buffer, deadline) > 0) port_ = port;
}

LocalServiceProcess::~LocalServiceProcess() {
  // Also protects against kill(-1), which would signal every process the user may reach.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Zero means the child is still running. After 5 seconds it is killed, and the blocking
    // waitpid then collects it so that no zombie remains.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (output_ >= 0) close(output_);
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::filesystem::remove_all(folder_, ignored);
}

std::string LocalServiceProcess::WriteConfig(const nlohmann::json& overrides) {
  nlohmann::json config = {{"api_base_url", BaseUrl()}, {"user_token", "tok-1"}, {"client_id", "client-7"},
                           {"device_id", 42},           {"watch", true},         {"control", true}};
  // Replaces keys of the same name and adds new ones; {"watch": false} changes that entry alone.
  config.update(overrides);
  // The counter gives each call its own file, so paths returned earlier keep their content.
  const auto path = folder_ / ("probe.stream." + std::to_string(++configs_written_) + ".json");
  std::ofstream(path) << config.dump();
  return path.string();
}

std::vector<std::string> LocalServiceProcess::DeviceControlTexts() const {
  const velmora::HttpResponse response = Call("GET", "/test/device/control-texts");
  // With exceptions off, a bad body parses to a discarded value, which is no object; the caller
  // then gets an empty list, just as when there are no texts.
  const auto reply = nlohmann::json::parse(response.body, nullptr, false);
  if (!reply.is_object() || !reply.contains("texts")) return {};
  return reply["texts"].get<std::vector<std::string>>();
}

velmora::HttpResponse LocalServiceProcess::Call(const std::string& method, const std::string& path,
                                               const std::string& body) const {
  return RequestUrl(method, BaseUrl() + path, body);
}

void LocalServiceProcess::SetOtherClientOwns(bool other_owns) const {
  Call("POST", "/test/primary-stream/owner", nlohmann::json{{"other_client_owns", other_owns}}.dump());
}

void LocalServiceProcess::SetFault(const nlohmann::json& fault) const {
  Call("POST", "/__control/fault", fault.dump());
}

void LocalServiceProcess::ClearFaults() const { Call("POST", "/__control/fault/clear", "{}"); }

nlohmann::json LocalServiceProcess::Requests() const {
  const velmora::HttpResponse response = Call("GET", "/__control/requests");
  nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
  // Anything but an array, a failed parse included, becomes an empty array, so callers can iterate
  // without checking.
  return reply.is_array() ? reply : nlohmann::json::array();
}

}  // namespace velmora::app::testing
