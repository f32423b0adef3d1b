#pragma once
// What the thumbnail session tests share: the local service with its edge in
// this process, a recorder of a session's callbacks, and the thread count.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/thumbnails/thumbnail_session_records.h"
#include "tests/support/process_threads.h"
#include "tests/support/wait_until.h"
#include "tools/local_service/local_edge.h"
#include "tools/local_service/local_service.h"

namespace velmora::app::testing {

// Answers each client text as the test says; `info` carries the socket's
// close function.
using ThumbEdgeScript = std::function<void(const std::string& text, const local_service::EdgeSessionInfo& info,
                                           const local_service::EdgeSendText& send)>;

class ThumbnailEdgeFixture {
 public:
  // An empty script keeps the edge's own answering handler.
  explicit ThumbnailEdgeFixture(ThumbEdgeScript script = {});
  ~ThumbnailEdgeFixture();

  std::string BaseUrl() const { return service_->BaseUrl(); }
  local_service::LocalService& service() { return *service_; }
  local_service::EdgeServer& edge() { return *edge_.server; }

 private:
  local_service::LocalEdge edge_;
  std::unique_ptr<local_service::LocalService> service_;
};

// Records every callback of one session start.
class SessionRecorder {
 public:
  ShellThumbnailSessionCallbacks Callbacks();

  std::vector<std::wstring> Lines() const;
  bool HasLine(const std::wstring& prefix) const;
  std::size_t CountLines(const std::wstring& prefix) const;
  bool WaitForLine(const std::wstring& prefix, std::chrono::milliseconds timeout) const;

  struct RunEnd {
    bool has_offer = false;
    bool saw_first_frame = false;
    bool stop_requested = false;
  };
  std::vector<bool> OfferReadyCalls() const;
  std::vector<RunEnd> RunEnds() const;
  bool WaitForRunEnd(std::chrono::milliseconds timeout) const;
  int Frames() const { return frames_->load(); }
  int FirstFrames() const { return first_frames_->load(); }
  bool WaitForFrames(int count, std::chrono::milliseconds timeout) const;

 private:
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::wstring> lines_;
  std::vector<bool> offer_ready_;
  std::vector<RunEnd> run_ends_;
  // Shared with the frame callbacks, which may outlive a test's wait.
  std::shared_ptr<std::atomic<int>> frames_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> first_frames_ = std::make_shared<std::atomic<int>>(0);
};

using velmora::testing::WaitUntil;

using velmora::testing::ThreadCount;
using velmora::testing::ThreadIds;
// The count once it held still for 200 ms (servers start their pools late).
int SettledThreadCount();
// Waits until at most `count` threads are left.
bool WaitForThreadCountAtMost(int count, std::chrono::milliseconds timeout);

}  // namespace velmora::app::testing
