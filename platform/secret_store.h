#pragma once
// A per-user store for secrets that must not sit in a file in the clear
// (the remembered sign-in password).

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace velmora::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Stores (or replaces) the secret under key. False, with the reason in
  // *why, when the store cannot keep it.
  virtual bool Store(const std::string& key, const std::string& secret, std::string* why) = 0;

  // The secret under key; nothing, with the reason in *why, when there is
  // none or the store does not answer.
  virtual std::optional<std::string> Lookup(const std::string& key, std::string* why) = 0;

  // As Lookup, but gives up once `timeout` has passed or `stop` is
  // requested, with the reason in *why. A locked store may hold the call
  // for as long as its unlock prompt is open. Stores that cannot be
  // interrupted just look up.
  virtual std::optional<std::string> LookupWithin(const std::string& key, std::chrono::milliseconds timeout,
                                                  std::stop_token stop, std::string* why) {
    (void)timeout;
    (void)stop;
    return Lookup(key, why);
  }

  // Forgets the secret under key; true when none is left.
  virtual bool Remove(const std::string& key, std::string* why) = 0;

  // As Store and Remove, bounded like LookupWithin: a locked store may hold
  // a write behind its unlock prompt too.
  virtual bool StoreWithin(const std::string& key, const std::string& secret, std::chrono::milliseconds timeout,
                           std::stop_token stop, std::string* why) {
    (void)timeout;
    (void)stop;
    return Store(key, secret, why);
  }
  virtual bool RemoveWithin(const std::string& key, std::chrono::milliseconds timeout, std::stop_token stop,
                            std::string* why) {
    (void)timeout;
    (void)stop;
    return Remove(key, why);
  }

  // Whether there is a store to talk to at all, decided without waiting for
  // it (no call goes out); false, with the reason in *why, when every call
  // would fail at once.
  virtual bool Reachable(std::string* why) {
    (void)why;
    return true;
  }
};

// The desktop's Secret Service over D-Bus (libsecret). Where no session bus
// runs, every call fails at once with a reason instead of trying to start one.
std::unique_ptr<SecretStore> MakeSecretServiceStore();

}  // namespace velmora::platform
