#pragma once
// Fakes of what the thumbnail wall drives: sessions whose callbacks the test
// fires, cards that record what was asked of them, and a shell window link
// that counts posts and timers.

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/thumbnails/thumbnail_card_api.h"
#include "app/thumbnails/thumbnail_session.h"
#include "app/thumbnails/thumbnail_shell_link.h"
#include "app/thumbnails/thumbnail_shutdown.h"

namespace velmora::app::testing {

class FakeWallSession final : public ThumbnailSession {
 public:
  // How the fake answers a deferred stop and the permission.
  bool start_result = true;
  bool throw_on_start = false;
  bool park_on_deferred_stop = true;  // RequestStopAsync(true) parks it
  // A stuck run: nothing ends it, and Stop (which joins it) waits until the
  // test clears the flag.
  std::atomic<bool> stuck{false};
  std::shared_future<void> close_future;  // handed out once by TakeCloseFuture

  bool Start(ShellThumbnailSessionConfig config, ShellThumbnailSessionCallbacks callbacks) override {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (throw_on_start) throw std::runtime_error("start blew up");
    config_ = std::move(config);
    callbacks_ = std::move(callbacks);
    if (start_result) running_.store(true);
    return start_result;
  }
  void Stop() override {
    ++stops_;
    awaiting_.store(false);
    while (stuck.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running_.store(false);
  }
  void RequestStopAsync(bool defer) override {
    ++stop_requests_;
    if (!running_.load() || stuck.load()) return;
    if (defer && park_on_deferred_stop) awaiting_.store(true);
    if (!defer) running_.store(false);
  }
  void PermitDeferredClose() override {
    ++permissions_;
    awaiting_.store(false);
    if (!stuck.load()) running_.store(false);
  }
  bool IsRunning() const override { return running_.load(); }
  bool IsAwaitingDeferredClose() const override { return awaiting_.load(); }
  std::shared_future<void> TakeCloseFuture() override {
    std::lock_guard lock(mutex_);
    return std::exchange(close_future, {});
  }

  void SetRunning(bool running) { running_.store(running); }
  ShellThumbnailSessionCallbacks callbacks() const {
    std::lock_guard lock(mutex_);
    return callbacks_;
  }
  ShellThumbnailSessionConfig config() const {
    std::lock_guard lock(mutex_);
    return config_;
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int stops() const { return stops_.load(); }
  int stop_requests() const { return stop_requests_.load(); }
  int permissions() const { return permissions_.load(); }

 private:
  mutable std::mutex mutex_;
  int starts_ = 0;
  ShellThumbnailSessionConfig config_;
  ShellThumbnailSessionCallbacks callbacks_;
  std::atomic<bool> running_{false};
  std::atomic<bool> awaiting_{false};
  std::atomic<int> stops_{0};
  std::atomic<int> stop_requests_{0};
  std::atomic<int> permissions_{0};
};

// What every fake card was asked, in order, shared by the cards of a test.
struct CardJournal {
  std::mutex mutex;
  std::vector<std::string> entries;  // "<device> <call>"
  std::map<std::string, std::thread::id> threads;

  void Add(std::int64_t device, const std::string& call) {
    std::lock_guard lock(mutex);
    entries.push_back(std::to_string(device) + " " + call);
    threads[std::to_string(device) + " " + call] = std::this_thread::get_id();
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

class FakeCard final : public ThumbnailCard {
 public:
  FakeCard(std::shared_ptr<CardJournal> journal, std::int64_t device) : journal_(std::move(journal)), device_(device) {}
  void ApplyLayout(ShellThumbnailCardLayout layout, bool) override {
    device_ = layout.device_id;
    host_rect_ = layout.host_rect;
    journal_->Add(device_, "layout");
  }
  void UpdatePlacement(const ShellThumbnailCardPlacement& placement, bool) override {
    host_rect_ = placement.host_rect;
    journal_->Add(device_, "place");
  }
  bool PlacementMatches(const ShellThumbnailCardPlacement&) const override { return false; }
  bool NeedsRender() const override { return false; }
  ShellRect HostRect() const override { return host_rect_; }
  void FlushPendingRedraw(bool, bool) override { flushes_.fetch_add(1); }
  void SetSuspended(bool suspended) override { journal_->Add(device_, suspended ? "suspend" : "resume"); }
  void SubmitFrame(vykrtc::DecodedVideoFrame frame) override {
    frames_.fetch_add(1);
    last_rotation_.store(frame.rotation);
  }
  void Reset() override { journal_->Add(device_, "reset"); }
  void Shutdown(bool reset_requested) override {
    journal_->Add(device_, reset_requested ? "shutdown(1)" : "shutdown(0)");
  }
  void ResetPresenter() override { journal_->Add(device_, "reset_presenter"); }
  void Destroy() override { journal_->Add(device_, "destroy"); }

  int frames() const { return frames_.load(); }
  int flushes() const { return flushes_.load(); }
  std::int64_t device() const { return device_; }

 private:
  std::shared_ptr<CardJournal> journal_;
  std::int64_t device_;
  ShellRect host_rect_;
  std::atomic<int> frames_{0};
  std::atomic<int> flushes_{0};
  std::atomic<int> last_rotation_{0};
};

class FakeShellLink final : public ThumbnailShellLink {
 public:
  std::atomic<bool> alive{true};
  std::atomic<bool> minimized{false};
  // Runs on the posting thread at each dispatch post; set before any start.
  std::function<void()> on_start_dispatch_post;

  bool WindowAlive() const override { return alive.load(); }
  bool PostGeometryChanged() override {
    geometry_posts.fetch_add(1);
    return alive.load();
  }
  bool PostStartDispatch() override {
    if (on_start_dispatch_post) on_start_dispatch_post();
    dispatch_posts.fetch_add(1);
    return alive.load();
  }
  std::unique_ptr<ShellThumbnailShutdownContext> PostShutdownDone(
      std::unique_ptr<ShellThumbnailShutdownContext> context) override {
    std::lock_guard lock(mutex_);
    if (!alive.load()) return context;
    posted_contexts_.push_back(std::move(context));
    return nullptr;
  }
  bool PostCardAction(std::int64_t device_id, int action) override {
    std::lock_guard lock(mutex_);
    card_actions_.emplace_back(device_id, action);
    return alive.load();
  }
  std::vector<std::pair<std::int64_t, int>> CardActions() {
    std::lock_guard lock(mutex_);
    return card_actions_;
  }
  void StartTimer(int id, int interval_ms) override {
    std::lock_guard lock(mutex_);
    timers_[id] = interval_ms;
  }
  void StopTimer(int id) override {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
  }
  bool WindowMinimized() const override { return minimized.load(); }

  // 0 when the timer is not running.
  int TimerInterval(int id) {
    std::lock_guard lock(mutex_);
    const auto found = timers_.find(id);
    return found == timers_.end() ? 0 : found->second;
  }
  std::unique_ptr<ShellThumbnailShutdownContext> TakePostedContext() {
    std::lock_guard lock(mutex_);
    if (posted_contexts_.empty()) return nullptr;
    auto context = std::move(posted_contexts_.front());
    posted_contexts_.erase(posted_contexts_.begin());
    return context;
  }

  std::atomic<int> geometry_posts{0};
  std::atomic<int> dispatch_posts{0};

 private:
  std::mutex mutex_;
  std::map<int, int> timers_;
  std::vector<std::unique_ptr<ShellThumbnailShutdownContext>> posted_contexts_;
  std::vector<std::pair<std::int64_t, int>> card_actions_;
};

}  // namespace velmora::app::testing
