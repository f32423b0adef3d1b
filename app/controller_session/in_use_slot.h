#pragma once
// One connection object that several threads call while one of them may take
// it away. A call holds a use, taken under the slot's mutex; the call itself
// is made after the mutex is released. No lock is therefore held while the
// object waits for WebRTC's threads or for the edge, whose work can in turn
// wait for a frame delivery whose callback calls in here. Taking the object
// hides it from new calls at once, then waits without the mutex for the uses
// under way: no object is closed or destroyed under a call.
//
// A thread must not take the object while it holds a use of the same slot.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace velmora::app {

template <typename T>
class InUseSlot {
 public:
  class Use {
   public:
    Use() = default;
    Use(Use&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), object_(std::exchange(other.object_, nullptr)) {}
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& operator=(Use&&) = delete;
    ~Use() {
      if (slot_ != nullptr) slot_->EndUse();
    }

    explicit operator bool() const { return object_ != nullptr; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }

   private:
    friend class InUseSlot;
    Use(InUseSlot* slot, T* object) : slot_(slot), object_(object) {}

    InUseSlot* slot_ = nullptr;
    T* object_ = nullptr;
  };

  InUseSlot() = default;
  InUseSlot(const InUseSlot&) = delete;
  InUseSlot& operator=(const InUseSlot&) = delete;

  // An empty use when the slot is empty.
  Use Acquire() {
    std::lock_guard lock(mutex_);
    if (!object_) return {};
    ++uses_;
    return Use(this, object_.get());
  }

  // An object already held is taken first (waiting for its uses) and
  // destroyed here, outside the mutex.
  void Put(std::unique_ptr<T> object) {
    std::unique_ptr<T> previous = Take();
    std::lock_guard lock(mutex_);
    object_ = std::move(object);
  }

  std::unique_ptr<T> Take() {
    std::unique_lock lock(mutex_);
    std::unique_ptr<T> taken = std::move(object_);
    idle_.wait(lock, [this] { return uses_ == 0; });
    return taken;
  }

  bool Holds() const {
    std::lock_guard lock(mutex_);
    return object_ != nullptr;
  }

 private:
  void EndUse() {
    // Notified under the mutex: once Take has returned, its caller may
    // destroy the slot.
    std::lock_guard lock(mutex_);
    if (--uses_ == 0) idle_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::unique_ptr<T> object_;  // guarded by mutex_
  int uses_ = 0;               // guarded by mutex_
};

}  // namespace velmora::app
