#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/secret_store.h"

namespace velmora::platform {
namespace {

constexpr char kApplication[] = "velmora_controller_app";

const SecretSchema* PasswordSchema() {
  static const SecretSchema schema = {
      "org.velmora.Controller.Password",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// GLib would otherwise try to launch a bus of its own (and may wait for X11).
bool SessionBusReachable(std::string* why) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && *runtime_dir != '\0') {
    const std::string socket = std::string(runtime_dir) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return true;
  }
  if (why != nullptr) *why = "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS unset)";
  return false;
}

std::string TakeError(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

// Runs `call` with a cancellable that a watchdog fires at the time-out or at
// a stop request: the D-Bus wait (and an unlock prompt) then ends at once.
enum class BoundEnd { kAnswered, kTimedOut, kStopped };

template <typename Call>
BoundEnd RunWithin(std::chrono::milliseconds timeout, std::stop_token stop, Call call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;
  bool timed_out = false;
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(mutex);
    wake.notify_all();
  });
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!wake.wait_for(lock, timeout, [&] { return finished || stop.stop_requested(); })) timed_out = true;
    if (!finished) g_cancellable_cancel(cancellable);
  });
  call(cancellable);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  wake.notify_all();
  watchdog.join();
  g_object_unref(cancellable);
  if (timed_out) return BoundEnd::kTimedOut;
  return stop.stop_requested() ? BoundEnd::kStopped : BoundEnd::kAnswered;
}

// The reason of a bounded call that failed.
std::string BoundReason(BoundEnd end, std::chrono::milliseconds timeout, const char* what, std::string reason) {
  switch (end) {
    case BoundEnd::kTimedOut:
      return "the Secret Service did not answer within " + std::to_string(timeout.count()) + " ms";
    case BoundEnd::kStopped:
      return std::string("the ") + what + " was cancelled";
    case BoundEnd::kAnswered:
      break;
  }
  return reason;
}

class SecretServiceStore final : public SecretStore {
 public:
  bool Store(const std::string& key, const std::string& secret, std::string* why) override {
    return StoreWith(key, secret, nullptr, why);
  }

  bool StoreWithin(const std::string& key, const std::string& secret, std::chrono::milliseconds timeout,
                   std::stop_token stop, std::string* why) override {
    std::string reason;
    bool stored = false;
    const BoundEnd end =
        RunWithin(timeout, stop, [&](GCancellable* cancellable) { stored = StoreWith(key, secret, cancellable, &reason); });
    if (!stored && why != nullptr) *why = BoundReason(end, timeout, "store", reason);
    return stored;
  }

  std::optional<std::string> Lookup(const std::string& key, std::string* why) override {
    return LookupWith(key, nullptr, why);
  }

  std::optional<std::string> LookupWithin(const std::string& key, std::chrono::milliseconds timeout,
                                          std::stop_token stop, std::string* why) override {
    std::string reason;
    std::optional<std::string> secret;
    const BoundEnd end =
        RunWithin(timeout, stop, [&](GCancellable* cancellable) { secret = LookupWith(key, cancellable, &reason); });
    if (!secret && why != nullptr) *why = BoundReason(end, timeout, "lookup", reason);
    return secret;
  }

  bool Remove(const std::string& key, std::string* why) override { return RemoveWith(key, nullptr, why); }

  bool RemoveWithin(const std::string& key, std::chrono::milliseconds timeout, std::stop_token stop,
                    std::string* why) override {
    std::string reason;
    bool removed = false;
    const BoundEnd end =
        RunWithin(timeout, stop, [&](GCancellable* cancellable) { removed = RemoveWith(key, cancellable, &reason); });
    if (!removed && why != nullptr) *why = BoundReason(end, timeout, "removal", reason);
    return removed;
  }

  bool Reachable(std::string* why) override { return SessionBusReachable(why); }

 private:
  bool StoreWith(const std::string& key, const std::string& secret, GCancellable* cancellable, std::string* why) {
    if (!SessionBusReachable(why)) return false;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        PasswordSchema(), SECRET_COLLECTION_DEFAULT, "Velmora controller sign-in password",
        secret.c_str(), cancellable, &error, "application", kApplication, "key", key.c_str(), nullptr);
    if (stored && error == nullptr) return true;
    const std::string text = TakeError(error, "the Secret Service refused the password");
    if (why != nullptr) *why = text;
    return false;
  }

  bool RemoveWith(const std::string& key, GCancellable* cancellable, std::string* why) {
    if (!SessionBusReachable(why)) return false;
    GError* error = nullptr;
    secret_password_clear_sync(PasswordSchema(), cancellable, &error, "application", kApplication,
                               "key", key.c_str(), nullptr);
    if (error == nullptr) return true;
    const std::string text = TakeError(error, "clear failed");
    if (why != nullptr) *why = text;
    return false;
  }

  std::optional<std::string> LookupWith(const std::string& key, GCancellable* cancellable, std::string* why) {
    if (!SessionBusReachable(why)) return std::nullopt;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(PasswordSchema(), cancellable, &error, "application",
                                               kApplication, "key", key.c_str(), nullptr);
    if (error != nullptr) {
      if (found != nullptr) secret_password_free(found);
      const std::string text = TakeError(error, "lookup failed");
      if (why != nullptr) *why = text;
      return std::nullopt;
    }
    if (found == nullptr) {
      if (why != nullptr) *why = "no password stored in the Secret Service";
      return std::nullopt;
    }
    std::string secret(found);
    secret_password_free(found);  // wipes the copy libsecret handed out
    return secret;
  }
};

}  // namespace

std::unique_ptr<SecretStore> MakeSecretServiceStore() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace velmora::platform
