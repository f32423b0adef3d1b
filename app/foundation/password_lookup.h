#pragma once
// The remembered password lives in the desktop's Secret Service, and a
// locked keyring can hold a lookup for as long as its unlock prompt is open.
// The shell must never wait for that on its user-interface thread: the
// lookup runs on a thread of its own, bounded by a time-out, and its result
// reaches the user-interface thread through a poll (or a callback that the
// caller posts there). While it is pending the password field stays empty
// and the shared log says why.
//
// Use (user-interface thread):
//   state->password_lookup = StartPasswordLookup(state->prefs_path);  // done by CreateShellState
//   // from a timer, until the result is no longer pending:
//   const PasswordLookupResult result = state->password_lookup->Poll();
//   if (result.status != PasswordLookupResult::Status::kPending) {
//     if (ApplyPasswordLookup(result, state->prefs)) { /* fill the password field */ }
//     state->password_lookup.reset();
//   }

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/foundation/shell_preferences.h"

namespace velmora::app {

// Long enough for a user to type the keyring's password into its prompt.
inline constexpr std::chrono::milliseconds kPasswordLookupTimeout{30000};

struct PasswordLookupResult {
  enum class Status { kPending, kFound, kUnavailable };
  Status status = Status::kPending;
  std::string password;  // kFound only
  std::string reason;    // kUnavailable: why (no Secret Service, none stored, time-out, ...)
};

class PasswordLookup {
 public:
  // Runs once on the lookup's own thread, with the final result.
  using Callback = std::function<void(const PasswordLookupResult&)>;

  // Starts looking up `key` in `vault`'s store at once. A vault without a
  // store gives kUnavailable at once.
  PasswordLookup(std::string key, const PasswordVault& vault, std::chrono::milliseconds timeout,
                 Callback on_done);
  // Cancels a lookup still running and waits for its thread, which the
  // cancellation ends promptly.
  ~PasswordLookup();
  PasswordLookup(const PasswordLookup&) = delete;
  PasswordLookup& operator=(const PasswordLookup&) = delete;

  // Never blocks.
  PasswordLookupResult Poll() const;

 private:
  struct Shared {
    std::mutex mutex;
    PasswordLookupResult result;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::jthread thread_;  // last: it ends before the members it uses go
};

// Starts the lookup of the password that the settings file at `prefs_path`
// keeps in the Secret Service. Notes a failure in the vault's log.
std::unique_ptr<PasswordLookup> StartPasswordLookup(const std::wstring& prefs_path,
                                                    const PasswordVault& vault = DefaultPasswordVault(),
                                                    std::chrono::milliseconds timeout = kPasswordLookupTimeout,
                                                    PasswordLookup::Callback on_done = {});

// Puts a found password into `prefs`, unless a password is already there
// (typed while the lookup ran) or the file no longer refers to the Secret
// Service. True when it did.
bool ApplyPasswordLookup(const PasswordLookupResult& result, ShellPreferences& prefs);

}  // namespace velmora::app
