#pragma once
// Writes the remembered password to the Secret Service off the caller's
// thread. A locked keyring holds a write behind its unlock prompt, and a
// silent Secret Service for the whole D-Bus time-out: a settings save on the
// user-interface thread must never wait for either. The keeper writes only
// what changed (a wish equal to the latest one, or to what a lookup found,
// is dropped), one write at a time on a worker of its own, each bounded by a
// time-out; a wish made while a write runs replaces any wish not yet
// started, so the store ends with the latest.
//
//   keeper.Keep(key, "secret");      // returns at once
//   keeper.Keep(key, std::nullopt);  // forget it

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace velmora::platform {
class SecretStore;
}

namespace velmora::app {

class PasswordKeeper {
 public:
  using Note = std::function<void(const std::wstring&)>;

  // `store` outlives the keeper; `note` hears each failed write (on the
  // worker).
  PasswordKeeper(platform::SecretStore* store, Note note, std::chrono::milliseconds timeout);
  // Finish().
  ~PasswordKeeper();
  PasswordKeeper(const PasswordKeeper&) = delete;
  PasswordKeeper& operator=(const PasswordKeeper&) = delete;

  // Asks for the store to hold `secret` under `key` (nothing when it is
  // empty). Never blocks on the store.
  void Keep(const std::string& key, std::optional<std::string> secret);

  // The store is known to hold `secret` under `key` (a lookup read it). A
  // wish already made for the key wins.
  void Known(const std::string& key, const std::string& secret);

  // What the destructor does: gives the writes still to do a short while to
  // finish, then cancels the one running and joins the worker. A process
  // that ends without running destructors calls it first, or a password the
  // settings file already says is in the store would never get there.
  void Finish();

  // True while a wish is waiting or being written.
  bool Busy() const;
  // Waits at most `timeout` for Busy to turn false; true when it did.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

 private:
  using Content = std::optional<std::string>;  // nothing: no secret under the key

  struct Entry {
    std::optional<Content> latest;   // what the store holds once every wish is written; unset: unknown
    std::optional<Content> waiting;  // the wish still to write
    bool writing = false;
  };

  void Run(std::stop_token stop);
  void StartWorkerLocked();
  bool AnyWaitingLocked() const;
  bool IdleLocked() const;  // nothing waiting, nothing being written

  platform::SecretStore* const store_;
  const Note note_;
  const std::chrono::milliseconds timeout_;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::map<std::string, Entry> entries_;  // guarded by mutex_
  std::jthread worker_;                   // last: it ends before the members it uses go; started at the first wish
};

}  // namespace velmora::app
