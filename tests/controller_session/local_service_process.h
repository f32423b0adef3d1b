#pragma once
// The local service executable in a process of its own, with its edge and
// the independent WebRTC peer, for tests that need media: the peer's SRTP
// and the client's cannot share one process.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/http_request.h"

namespace velmora::app::testing {

class LocalServiceProcess {
 public:
  // Starts the service with one account (token "tok-1") and waits (bounded)
  // for its ports; Running() tells whether that worked. `extra_args` go to
  // its command line as they are.
  explicit LocalServiceProcess(std::vector<std::string> extra_args = {});
  // The same with a seed of the test's own.
  LocalServiceProcess(const nlohmann::json& seed, std::vector<std::string> extra_args);
  ~LocalServiceProcess();
  LocalServiceProcess(const LocalServiceProcess&) = delete;
  LocalServiceProcess& operator=(const LocalServiceProcess&) = delete;

  bool Running() const { return port_ > 0; }
  pid_t pid() const { return pid_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A stream configuration file pointing at the service.
  std::string WriteConfig(const nlohmann::json& overrides = nlohmann::json::object());
  // Every control text the device received, in order.
  std::vector<std::string> DeviceControlTexts() const;
  void SetOtherClientOwns(bool other_owns) const;
  // One request to the service; a JSON body goes with its content type.
  velmora::HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = {}) const;
  // Test control of the REST API: a fault for a path ({"path", "status",
  // "body", "delay_ms", "malformed", "times"}), and every request served.
  void SetFault(const nlohmann::json& fault) const;
  void ClearFaults() const;
  nlohmann::json Requests() const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
  int configs_written_ = 0;
};

}  // namespace velmora::app::testing
