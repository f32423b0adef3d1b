#pragma once
// Every request the stand-in saw, in arrival order, so that a test can
// assert on method, path, headers and body.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
}

namespace velmora::local_service {

// One part of a multipart/form-data body (whose bytes httplib takes apart
// instead of keeping them as the body).
struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query exactly as sent
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;  // empty for a multipart body: see parts
  std::vector<RecordedPart> parts;

  // The first value of a header, its name compared without case.
  std::optional<std::string> Header(const std::string& name) const;
};

class RequestLog {
 public:
  void Record(const httplib::Request& request);
  std::vector<RecordedRequest> All() const;
  // Requests whose path equals `path`, in arrival order.
  std::vector<RecordedRequest> ForPath(const std::string& path) const;
  std::optional<RecordedRequest> Last(const std::string& path) const;
  std::size_t Count() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace velmora::local_service
