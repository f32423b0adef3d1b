/*
 * Collects the statuses, frames, diagnostics events and control messages of a controller session
 * so that a test can check them from its own thread. The callbacks append to one mutex-guarded
 * State and wake waiters, while the accessors copy data out under the same mutex. The waiting
 * methods test a condition built on those accessors again and again until it holds or the time
 * limit passes.
 */
#pragma once
// Records what a controller session reports, for assertions with bounded
// waits.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller_session/controller_session.h"
#include "tests/support/process_threads.h"

namespace velmora::app::testing {

// The callbacks share the recorder's state: a session that a failed
// assertion leaves running past the recorder still records into live memory.
class CallbackRecorder {
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<ControllerRuntimeStatus> statuses;
    std::vector<ControllerDiagnosticsEvent> events;
    std::vector<std::string> control_messages;
    // Counts every frame, although only the first one's content is kept.
    int frames = 0;
    ControllerPresentedFrame first_frame;

    // Changes the state under the mutex but notifies after releasing it, so a woken waiter does
    // not run straight into a lock still held here.
    template <typename Action>
    void Push(Action action) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        action();
      }
      changed.notify_all();
    }
  };

  // Defined first: the accessors below deduce their result from Read.
  template <typename Action>
  auto Read(Action action) const {
    // The plain auto return type makes the result a copy, finished before the lock is released.
    // The action must not call another accessor, because std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard<std::mutex> lock(state_->mutex);
    return action(*state_);
  }

 public:
  ControllerSessionCallbacks Callbacks() {
    ControllerSessionCallbacks callbacks;
    callbacks.on_status = [state = state_](ControllerRuntimeStatus status) {
      state->Push([&] { state->statuses.push_back(std::move(status)); });
    };
    callbacks.on_frame = [state = state_](ControllerPresentedFrame frame) {
      state->Push([&] {
        ++state->frames;
        // The count has just been raised, so 1 means this is the first frame; later frames are
        // counted and dropped.
        if (state->frames == 1) state->first_frame = std::move(frame);
      });
    };
    callbacks.on_diagnostics = [state = state_](ControllerDiagnosticsEvent event) {
      state->Push([&] { state->events.push_back(std::move(event)); });
    };
    callbacks.on_control_message = [state = state_](std::string text) {
      state->Push([&] { state->control_messages.push_back(std::move(text)); });
    };
    return callbacks;
  }

  std::vector<ControllerRuntimeStatus> Statuses() const { return Read([](const State& s) { return s.statuses; }); }
  std::vector<int> StatusKinds() const {
    return Read([](const State& s) {
      std::vector<int> kinds;
      for (const auto& status : s.statuses) kinds.push_back(status.kind);
      return kinds;
    });
  }
  std::vector<ControllerDiagnosticsEvent> Events() const { return Read([](const State& s) { return s.events; }); }
  // Texts of the events of one kind, in order.
  std::vector<std::wstring> Lines(int kind) const {
    return Read([kind](const State& s) {
      std::vector<std::wstring> lines;
      for (const auto& event : s.events) {
        if (event.kind == kind) lines.push_back(event.text);
      }
      return lines;
    });
  }
  std::vector<std::string> ControlMessages() const { return Read([](const State& s) { return s.control_messages; }); }
  int Frames() const { return Read([](const State& s) { return s.frames; }); }
  ControllerPresentedFrame FirstFrame() const { return Read([](const State& s) { return s.first_frame; }); }
  // Total over all four callbacks: 2 statuses, 1 event and 3 frames give 6.
  size_t CallCount() const {
    return Read([](const State& s) {
      return s.statuses.size() + s.events.size() + s.control_messages.size() + static_cast<size_t>(s.frames);
    });
  }

  // Waits at most `limit` for `done` to hold over the recorded calls.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Runs without the mutex held, since conditions such as HasStatus lock it themselves.
      // Checking before the deadline test means that even a zero limit gets one try.
      if (done()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      std::unique_lock<std::mutex> lock(state_->mutex);
      // A call recorded between done() and this lock has already notified, and nobody was waiting.
      // The 20 ms cap bounds how long such a missed wake-up can delay the next check.
      state_->changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
  }
  bool WaitForStatus(int kind, std::chrono::milliseconds limit) {
    return WaitFor([&] { return HasStatus(kind); }, limit);
  }
  bool WaitForLine(const std::wstring& text, std::chrono::milliseconds limit) {
    return WaitFor([&] { return HasLine(text); }, limit);
  }
  bool HasStatus(int kind) const {
    return Read([kind](const State& s) {
      for (const auto& status : s.statuses) {
        if (status.kind == kind) return true;
      }
      return false;
    });
  }
  // Compares the whole text and accepts events of any kind.
  bool HasLine(const std::wstring& text) const {
    return Read([&text](const State& s) {
      for (const auto& event : s.events) {
        if (event.text == text) return true;
      }
      return false;
    });
  }

 private:
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

using velmora::testing::ThreadCount;

}  // namespace velmora::app::testing
