#pragma once
// The Secret Service's objects for tests, exported on a bus connection: the
// service, one default collection that is never locked, its items (kept in
// memory) and plain sessions; enough for libsecret's password calls. Writes
// can be held, as behind an open unlock prompt, until Release().

#include <gio/gio.h>

#include <memory>
#include <string>

namespace velmora::testing {

struct SecretServiceOptions {
  // Every CreateItem waits, unanswered and unstored, for Release().
  bool hold_writes = false;
  // From Release() to the answers of the held writes and of those that
  // arrive meanwhile.
  guint release_delay_ms = 0;
  // When set, replaced whole at start and after every change by one line
  // per item: "name=value ... secret=<the secret>", attributes sorted.
  std::string dump;
};

class InMemorySecretService {
 public:
  // The objects exported on `connection` (which must outlive them); none,
  // with the reason in *why, when they cannot be.
  static std::unique_ptr<InMemorySecretService> Create(GDBusConnection* connection,
                                                       SecretServiceOptions options,
                                                       std::string* why);
  virtual ~InMemorySecretService() = default;

  // Lets the held writes go, after the release delay; from then on writes
  // are answered at once. A held write whose caller has left the bus
  // meanwhile stores nothing, as an unlock prompt dismissed by its exit.
  // Once only: a second call changes nothing.
  virtual void Release() = 0;
};

}  // namespace velmora::testing
