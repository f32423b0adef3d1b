#include "tools/local_service/request_log.h"

#include <httplib.h>

#include <strings.h>

namespace velmora::local_service {

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

void RequestLog::Record(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.target = request.target;
  for (const auto& [key, value] : request.headers) {
    // httplib adds these itself; they were not sent by the client.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
    recorded.headers.emplace(key, value);
  }
  recorded.body = request.body;
  for (const auto& [name, part] : request.files) {
    recorded.parts.push_back(RecordedPart{name, part.filename, part.content_type, part.content});
  }
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(recorded));
}

std::vector<RecordedRequest> RequestLog::All() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> RequestLog::ForPath(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> found;
  for (const RecordedRequest& request : requests_) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

std::optional<RecordedRequest> RequestLog::Last(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if (it->path == path) return *it;
  }
  return std::nullopt;
}

std::size_t RequestLog::Count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void RequestLog::Clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace velmora::local_service
