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

class SecretServiceStore final : public SecretStore {
 public:
  bool Store(const std::string& key, const std::string& secret, std::string* why) override {
    if (!SessionBusReachable(why)) return false;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        PasswordSchema(), SECRET_COLLECTION_DEFAULT, "Velmora controller sign-in password",
        secret.c_str(), nullptr, &error, "application", kApplication, "key", key.c_str(), nullptr);
    if (stored && error == nullptr) return true;
    const std::string text = TakeError(error, "the Secret Service refused the password");
    if (why != nullptr) *why = text;
    return false;
  }

  std::optional<std::string> Lookup(const std::string& key, std::string* why) override {
    return LookupWith(key, nullptr, why);
  }

  std::optional<std::string> LookupWithin(const std::string& key, std::chrono::milliseconds timeout,
                                          std::stop_token stop, std::string* why) override {
    // The lookup waits on D-Bus (and on an unlock prompt) with a cancellable
    // that a watchdog fires at the time-out or at a stop request.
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
    std::string reason;
    std::optional<std::string> secret = LookupWith(key, cancellable, &reason);
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    wake.notify_all();
    watchdog.join();
    g_object_unref(cancellable);
    if (!secret && why != nullptr) {
      if (timed_out) {
        *why = "the Secret Service did not answer within " + std::to_string(timeout.count()) + " ms";
      } else if (stop.stop_requested()) {
        *why = "the lookup was cancelled";
      } else {
        *why = reason;
      }
    }
    return secret;
  }

  bool Remove(const std::string& key, std::string* why) override {
    if (!SessionBusReachable(why)) return false;
    GError* error = nullptr;
    secret_password_clear_sync(PasswordSchema(), nullptr, &error, "application", kApplication,
                               "key", key.c_str(), nullptr);
    if (error == nullptr) return true;
    const std::string text = TakeError(error, "clear failed");
    if (why != nullptr) *why = text;
    return false;
  }

 private:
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
