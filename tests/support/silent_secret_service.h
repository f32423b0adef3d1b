#pragma once
// A private D-Bus session bus on which the Secret Service's name is owned by
// a peer that never answers: what a client meets while a locked keyring's
// unlock prompt stays open. Sets DBUS_SESSION_BUS_ADDRESS for its lifetime.
// Use it before anything in the process has connected to a session bus.

#include <sys/types.h>

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace velmora::testing {

class SilentSecretService {
 public:
  SilentSecretService();
  ~SilentSecretService();
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

  // Empty when it runs; else what went wrong.
  const std::string& failure() const { return failure_; }

 private:
  pid_t daemon_ = -1;
  GDBusConnection* owner_ = nullptr;
  std::string failure_;
  std::string old_address_;
  bool had_address_ = false;
};

}  // namespace velmora::testing
