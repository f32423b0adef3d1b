#pragma once
// A named event that this process made and named for others: the handle,
// and the name, which goes away with it (handles others opened keep working).

#include <memory>
#include <string>
#include <utility>

#include "platform/named_event.h"

namespace velmora::platform {

class OwnedNamedEvent {
 public:
  OwnedNamedEvent() = default;
  // Creates the event unsignalled; invalid (the reason in *error) when it
  // cannot.
  static OwnedNamedEvent Create(const std::string& name, std::string* error = nullptr) {
    OwnedNamedEvent owned;
    owned.event_ = NamedEvent::Create(name, error);
    if (owned.event_) owned.event_->Reset();
    return owned;
  }
  OwnedNamedEvent(OwnedNamedEvent&& other) noexcept : event_(std::move(other.event_)) {}
  OwnedNamedEvent& operator=(OwnedNamedEvent&& other) noexcept {
    if (this != &other) {
      Release();
      event_ = std::move(other.event_);
    }
    return *this;
  }
  OwnedNamedEvent(const OwnedNamedEvent&) = delete;
  OwnedNamedEvent& operator=(const OwnedNamedEvent&) = delete;
  ~OwnedNamedEvent() { Release(); }

  bool valid() const { return event_ != nullptr; }
  NamedEvent* get() const { return event_.get(); }
  std::string name() const { return event_ ? event_->name() : std::string(); }

 private:
  void Release() {
    if (event_) NamedEvent::Remove(event_->name());
    event_.reset();
  }

  std::unique_ptr<NamedEvent> event_;
};

}  // namespace velmora::platform
