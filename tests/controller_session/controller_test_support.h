#pragma once
// Records what a controller session reports, for assertions with bounded
// waits.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller_session/controller_session.h"

namespace velmora::app::testing {

class CallbackRecorder {
  // Defined first: the accessors below deduce their result from Read.
  template <typename Action>
  void Push(Action action) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      action();
    }
    changed_.notify_all();
  }
  template <typename Action>
  auto Read(Action action) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return action();
  }


 public:
  ControllerSessionCallbacks Callbacks() {
    ControllerSessionCallbacks callbacks;
    callbacks.on_status = [this](ControllerRuntimeStatus status) {
      Push([&] { statuses_.push_back(std::move(status)); });
    };
    callbacks.on_frame = [this](ControllerPresentedFrame frame) {
      Push([&] {
        ++frames_;
        if (frames_ == 1) first_frame_ = std::move(frame);
      });
    };
    callbacks.on_diagnostics = [this](ControllerDiagnosticsEvent event) {
      Push([&] { events_.push_back(std::move(event)); });
    };
    callbacks.on_control_message = [this](std::string text) {
      Push([&] { control_messages_.push_back(std::move(text)); });
    };
    return callbacks;
  }

  std::vector<ControllerRuntimeStatus> Statuses() const { return Read([&] { return statuses_; }); }
  std::vector<int> StatusKinds() const {
    return Read([&] {
      std::vector<int> kinds;
      for (const auto& status : statuses_) kinds.push_back(status.kind);
      return kinds;
    });
  }
  std::vector<ControllerDiagnosticsEvent> Events() const { return Read([&] { return events_; }); }
  // Texts of the events of one kind, in order.
  std::vector<std::wstring> Lines(int kind) const {
    return Read([&] {
      std::vector<std::wstring> lines;
      for (const auto& event : events_) {
        if (event.kind == kind) lines.push_back(event.text);
      }
      return lines;
    });
  }
  std::vector<std::string> ControlMessages() const { return Read([&] { return control_messages_; }); }
  int Frames() const { return Read([&] { return frames_; }); }
  ControllerPresentedFrame FirstFrame() const { return Read([&] { return first_frame_; }); }
  size_t CallCount() const {
    return Read([&] { return statuses_.size() + events_.size() + control_messages_.size() + static_cast<size_t>(frames_); });
  }

  // Waits at most `limit` for `done` to hold over the recorded calls.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
  }
  bool WaitForStatus(int kind, std::chrono::milliseconds limit) {
    return WaitFor([&] { return HasStatus(kind); }, limit);
  }
  bool WaitForLine(const std::wstring& text, std::chrono::milliseconds limit) {
    return WaitFor([&] { return HasLine(text); }, limit);
  }
  bool HasStatus(int kind) const {
    return Read([&] {
      for (const auto& status : statuses_) {
        if (status.kind == kind) return true;
      }
      return false;
    });
  }
  bool HasLine(const std::wstring& text) const {
    return Read([&] {
      for (const auto& event : events_) {
        if (event.text == text) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ControllerRuntimeStatus> statuses_;
  std::vector<ControllerDiagnosticsEvent> events_;
  std::vector<std::string> control_messages_;
  int frames_ = 0;
  ControllerPresentedFrame first_frame_;
};

// Threads of this process, from /proc/self/task.
int ThreadCount();

}  // namespace velmora::app::testing
