#pragma once
// Per-path failures a test asks for: a status, a body, a delay, a reply that
// is not JSON. A fault without status, body or malformed reply only delays.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace httplib {
struct Response;
}

namespace velmora::local_service {

struct Fault {
  int status = 0;                    // 0: 200 when a body or malformed reply is given
  std::string body;                  // sent as is
  std::string content_type = "application/json";
  int delay_ms = 0;                  // before answering (or handling normally)
  bool malformed = false;            // a body that is no JSON at all
  std::map<std::string, std::string> headers;  // extra reply headers (Location, ...)
  int times = -1;                    // how many requests it hits; -1 for all
};

class FaultPlan {
 public:
  // Replaces any fault of the path (exact match, query not included).
  void Set(const std::string& path, Fault fault);
  void Clear(const std::string& path);
  void ClearAll();

  // Applies the path's fault: waits its delay, then fills `response` and
  // returns true when the fault answers in place of the handler.
  bool Apply(const std::string& path, httplib::Response& response);

  // Wakes every delay at once; later delays are skipped.
  void Shutdown();
  // Waits `duration` unless the service stops first; false once it stops.
  // Routes that hold a reply back (a stalled body) wait with it.
  bool PauseUnlessShutdown(std::chrono::milliseconds duration);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool shutting_down_ = false;
  std::map<std::string, Fault> faults_;
};

}  // namespace velmora::local_service
