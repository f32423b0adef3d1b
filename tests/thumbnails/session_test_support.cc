/*
 * Runs a local service with its edge for the session tests and gathers what a session reports.
 * Callbacks append to the recorder's lists under one mutex and notify, and the waits check their
 * condition under that same mutex. Frames are counted in shared atomics outside the lock, so
 * waiting for them polls. The other callbacks hold the recorder's address, so the recorder must
 * outlive the calls a session can still make.
 */
#include "tests/thumbnails/session_test_support.h"

#include <thread>
#include <utility>

namespace velmora::app::testing {
namespace {

// Holds its own script, session info and send function, so it does not depend on the factory call
// that made it.
class ScriptedHandler final : public local_service::EdgeSessionHandler {
 public:
  ScriptedHandler(ThumbEdgeScript script, local_service::EdgeSessionInfo info, local_service::EdgeSendText send)
      : script_(std::move(script)), info_(std::move(info)), send_(std::move(send)) {}
  void OnText(const std::string& text) override { script_(text, info_, send_); }

 private:
  ThumbEdgeScript script_;
  local_service::EdgeSessionInfo info_;
  local_service::EdgeSendText send_;
};

}  // namespace

ThumbnailEdgeFixture::ThumbnailEdgeFixture(ThumbEdgeScript script) {
  local_service::LocalServiceOptions options;
  options.seed = nlohmann::json::parse(R"({"accounts":[{"phone":"13800000000","tokens":["tok-1"]}]})");
  local_service::LocalEdgeOptions edge_options;
  if (script) {
    // The script is passed on without a move, because the factory can be called again for another
    // session.
    edge_options.handler_factory = [script = std::move(script)](const local_service::EdgeSessionInfo& info,
                                                               local_service::EdgeSendText send) {
      return std::make_unique<ScriptedHandler>(script, info, std::move(send));
    };
  }
  // The edge starts while `options` is still whole; the service then takes it by move. Swapped,
  // the edge would get a moved-from object.
  edge_ = local_service::StartLocalEdge(std::move(edge_options), options);
  service_ = local_service::LocalService::Start(std::move(options));
}

ThumbnailEdgeFixture::~ThumbnailEdgeFixture() {
  // Ends the service before the edge, the reverse of the constructor's order.
  service_->faults().Shutdown();
  service_.reset();
  if (edge_.server) edge_.server->Stop();
}

ShellThumbnailSessionCallbacks SessionRecorder::Callbacks() {
  ShellThumbnailSessionCallbacks callbacks;
  callbacks.on_offer_ready = [this](bool has_offer) {
    std::lock_guard lock(mutex_);
    offer_ready_.push_back(has_offer);
    changed_.notify_all();
  };
  callbacks.on_first_frame = [first = first_frames_] { first->fetch_add(1); };
  callbacks.on_run_end = [this](bool has_offer, bool saw_first_frame, bool stop_requested) {
    std::lock_guard lock(mutex_);
    run_ends_.push_back({has_offer, saw_first_frame, stop_requested});
    changed_.notify_all();
  };
  callbacks.on_frame = [frames = frames_](vykrtc::DecodedVideoFrame) { frames->fetch_add(1); };
  callbacks.on_log = [this](std::wstring line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  };
  return callbacks;
}

std::vector<std::wstring> SessionRecorder::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t SessionRecorder::CountLines(const std::wstring& prefix) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  // rfind from position 0 can match at the start of the line and nowhere else, which makes it a
  // prefix test.
  for (const auto& line : lines_) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

bool SessionRecorder::HasLine(const std::wstring& prefix) const { return CountLines(prefix) > 0; }

// `done` runs with mutex_ held, so it must read the lists directly. Calling Lines or HasLine from
// it would lock the mutex a second time.
bool SessionRecorder::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, done);
}

bool SessionRecorder::WaitForLine(const std::wstring& prefix, std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&] {
        for (const auto& line : lines_) {
          if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
      },
      timeout);
}

std::vector<bool> SessionRecorder::OfferReadyCalls() const {
  std::lock_guard lock(mutex_);
  return offer_ready_;
}

std::vector<SessionRecorder::RunEnd> SessionRecorder::RunEnds() const {
  std::lock_guard lock(mutex_);
  return run_ends_;
}

bool SessionRecorder::WaitForRunEnd(std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return !run_ends_.empty(); }, timeout);
}

bool SessionRecorder::WaitForFrames(int count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is checked before the deadline, so enough frames succeed even with a zero timeout.
  while (frames_->load() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int SettledThreadCount() {
  int count = ThreadCount();
  // Gives up after 50 rounds of 200 ms, about 10 s, and returns the last count even if it still
  // changes.
  for (int round = 0; round < 50; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int now = ThreadCount();
    if (now == count) return now;
    count = now;
  }
  return count;
}

bool WaitForThreadCountAtMost(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace velmora::app::testing
