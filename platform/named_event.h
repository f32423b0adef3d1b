#pragma once
// A manual-reset event that the processes of one user reach by name: created
// or opened by name, set, reset, and waited for with a time-out. It lives in
// a POSIX shared-memory object (mode 0600, the user's id in its name), so it
// is private to the user, and its flag lives in that memory, so an event set
// by a process that then died stays set. The lock inside is a robust
// process-shared mutex: a holder that dies never blocks the others.
//
// The object outlives every handle until Remove takes its name away (handles
// already open keep working); whoever hands out the names removes them.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::platform {

enum class NamedEventWait { kSignalled, kTimedOut, kInterrupted, kFailed };

// The error text of a name no event can have (empty, or too long).
inline constexpr char kInvalidEventNameError[] = "invalid event name";

class NamedEvent {
 public:
  struct Shared;

  // Creates the event unsignalled, or opens it with its state when it exists
  // already. Null with the reason in *error when neither works.
  static std::unique_ptr<NamedEvent> Create(std::string_view name, std::string* error = nullptr);
  // Opens an existing event; null when there is none of that name, or it is
  // not private to this user.
  static std::unique_ptr<NamedEvent> Open(std::string_view name, std::string* error = nullptr);
  // Takes the name away; true when there was one.
  static bool Remove(std::string_view name);

  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool Set();
  bool Reset();
  bool IsSet() const;
  // Returns once the event is set, `timeout` has passed, or Interrupt was
  // called on this handle (before or during the wait).
  NamedEventWait Wait(std::chrono::milliseconds timeout);
  // Ends this handle's waits for good; other handles keep waiting.
  void Interrupt();

  const std::string& name() const { return name_; }

 private:
  NamedEvent(std::string name, Shared* shared);

  std::string name_;
  Shared* shared_;  // mapped for the handle's life
  std::atomic<bool> interrupted_{false};
};

}  // namespace velmora::platform
