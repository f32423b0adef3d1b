#include "tools/local_service/fault_plan.h"

#include <httplib.h>

namespace velmora::local_service {

void FaultPlan::Set(const std::string& path, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[path] = std::move(fault);
}

void FaultPlan::Clear(const std::string& path) {
  std::lock_guard lock(mutex_);
  faults_.erase(path);
}

void FaultPlan::ClearAll() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

bool FaultPlan::Apply(const std::string& path, httplib::Response& response) {
  Fault fault;
  {
    std::unique_lock lock(mutex_);
    auto it = faults_.find(path);
    if (it == faults_.end()) return false;
    fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    if (fault.delay_ms > 0) {
      wake_.wait_for(lock, std::chrono::milliseconds(fault.delay_ms), [this] { return shutting_down_; });
    }
  }
  if (fault.status == 0 && fault.body.empty() && !fault.malformed) return false;
  response.status = fault.status != 0 ? fault.status : 200;
  const std::string body = fault.malformed ? std::string("<html>not json") : fault.body;
  response.set_content(body, fault.malformed ? "text/html" : fault.content_type.c_str());
  for (const auto& [name, value] : fault.headers) response.set_header(name.c_str(), value);
  return true;
}

void FaultPlan::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
  }
  wake_.notify_all();
}

bool FaultPlan::PauseUnlessShutdown(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [this] { return shutting_down_; });
}

}  // namespace velmora::local_service
