#include "app/foundation/password_keeper.h"

#include <pthread.h>

#include "base/text_conversion.h"
#include "platform/secret_store.h"

namespace velmora::app {
namespace {

// Long enough for a write that is answered, short enough that a shell
// closing behind a silent keyring is not held.
constexpr std::chrono::milliseconds kFinishGrace{2000};

constexpr char kWorkerName[] = "password-keep";

}  // namespace

PasswordKeeper::PasswordKeeper(platform::SecretStore* store, Note note, std::chrono::milliseconds timeout)
    : store_(store), note_(std::move(note)), timeout_(timeout) {}

PasswordKeeper::~PasswordKeeper() { Finish(); }

void PasswordKeeper::Finish() {
  if (!worker_.joinable()) return;
  WaitUntilIdle(kFinishGrace);
  worker_.request_stop();  // cancels a write still running
  worker_.join();
}

void PasswordKeeper::Keep(const std::string& key, std::optional<std::string> secret) {
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];
    const Content wish = std::move(secret);
    if (entry.latest && *entry.latest == wish) return;  // waiting, being written, written or read already
    entry.latest = wish;
    entry.waiting = wish;
    StartWorkerLocked();
  }
  changed_.notify_all();
}

void PasswordKeeper::Known(const std::string& key, const std::string& secret) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[key];
  if (entry.latest || entry.waiting || entry.writing) return;
  entry.latest = Content(secret);
}

bool PasswordKeeper::AnyWaitingLocked() const {
  for (const auto& [key, entry] : entries_) {
    if (entry.waiting) return true;
  }
  return false;
}

bool PasswordKeeper::IdleLocked() const {
  for (const auto& [key, entry] : entries_) {
    if (entry.waiting || entry.writing) return false;
  }
  return true;
}

bool PasswordKeeper::Busy() const {
  std::lock_guard lock(mutex_);
  return !IdleLocked();
}

bool PasswordKeeper::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return IdleLocked(); });
}

void PasswordKeeper::StartWorkerLocked() {
  if (worker_.joinable()) return;
  worker_ = std::jthread([this](std::stop_token stop) {
    // Named, as it stays for the life of the process once started: a count
    // of the threads a sign-in leaves behind can tell it apart.
    ::pthread_setname_np(::pthread_self(), kWorkerName);
    Run(stop);
  });
}

void PasswordKeeper::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    auto next = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.waiting) {
        next = it;
        break;
      }
    }
    if (next == entries_.end()) {
      changed_.wait(lock, stop, [this] { return AnyWaitingLocked(); });
      continue;
    }
    const std::string key = next->first;
    const Content wish = std::move(*next->second.waiting);
    next->second.waiting.reset();
    next->second.writing = true;
    lock.unlock();

    std::string why = "no secret store";
    bool done = false;
    if (store_ != nullptr) {
      done = wish ? store_->StoreWithin(key, *wish, timeout_, stop, &why)
                  : store_->RemoveWithin(key, timeout_, stop, &why);
    }
    if (!done && wish && note_) note_(L"[shell] password_not_remembered reason=" + Utf8ToWide(why));

    lock.lock();
    Entry& entry = entries_[key];
    entry.writing = false;
    // What the store holds after a failed write is unknown: the next save
    // with the same wish tries again.
    if (!done && !entry.waiting) entry.latest.reset();
    changed_.notify_all();
  }
  // Wishes never written are dropped: nobody waits for them any more.
  for (auto& [key, entry] : entries_) entry.waiting.reset();
  changed_.notify_all();
}

}  // namespace velmora::app
