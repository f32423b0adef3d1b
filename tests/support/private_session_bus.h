#pragma once
// Private D-Bus session buses: one for each test process (the tests' main),
// and one for each secret-store test that needs a bus of its own. Each sets
// DBUS_SESSION_BUS_ADDRESS for its lifetime; use one before anything in the
// process has connected to a session bus. Nothing is started on demand on
// them (tests/support/session_bus.conf).

#include <sys/types.h>

#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace velmora::testing {

// A bus of its own (dbus-daemon) on which nothing provides a service.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }
  // Empty when it runs; else what went wrong.
  const std::string& failure() const { return failure_; }

  // True in a process that a test started on a bus of this kind (a copy of
  // a test program playing a second party): it is private already.
  static bool Inherited();

 private:
  pid_t daemon_ = -1;
  std::string address_;
  std::string failure_;
  std::optional<std::string> old_address_;
  std::optional<std::string> old_marker_;
};

// A private bus on which the Secret Service's name is owned by a peer that
// never answers: what a client meets while a locked keyring's unlock prompt
// stays open.
class SilentSecretService {
 public:
  SilentSecretService();
  ~SilentSecretService();
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

  // Empty when it runs; else what went wrong.
  const std::string& failure() const { return failure_; }

 private:
  PrivateSessionBus bus_;
  GDBusConnection* owner_ = nullptr;
  std::string failure_;
};

}  // namespace velmora::testing
