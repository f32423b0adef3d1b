/*
 * Reads the saved password on a thread of its own, so the caller is not held up by the secret
 * store. The outcome is published for Poll and then passed to the callback; ApplyPasswordLookup is
 * the separate step that copies a found password into the preferences.
 */
#include "app/foundation/password_lookup.h"

#include "app/foundation/password_keeper.h"
#include "base/text_conversion.h"
#include "platform/secret_store.h"

namespace velmora::app {

PasswordLookup::PasswordLookup(std::string key, const PasswordVault& vault, std::chrono::milliseconds timeout,
                               Callback on_done) {
  // Captures copies and the shared result instead of `this`, so the thread does not touch the
  // PasswordLookup object.
  thread_ = std::jthread([shared = shared_, key = std::move(key), store = vault.store, note = vault.note,
                          keeper = vault.keeper, timeout, on_done = std::move(on_done)](std::stop_token stop) {
    PasswordLookupResult result;
    std::string why = "no secret store";
    std::optional<std::string> secret;
    if (store != nullptr) secret = store->LookupWithin(key, timeout, stop, &why);
    if (secret) {
      // A later save of the same password has nothing to write.
      if (keeper != nullptr) keeper->Known(key, *secret);
      result.status = PasswordLookupResult::Status::kFound;
      result.password = std::move(*secret);
    } else {
      result.status = PasswordLookupResult::Status::kUnavailable;
      result.reason = why;
      if (note) note(L"[shell] saved_password_unavailable reason=" + Utf8ToWide(why));
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->result = result;
    }
    // Runs on the lookup thread, after the result is published and the lock released, so Poll
    // called from here returns the finished result.
    if (on_done) on_done(result);
  });
}

PasswordLookup::~PasswordLookup() = default;  // the jthread asks the lookup to stop, then joins

PasswordLookupResult PasswordLookup::Poll() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->result;
}

std::unique_ptr<PasswordLookup> StartPasswordLookup(const std::wstring& prefs_path, const PasswordVault& vault,
                                                    std::chrono::milliseconds timeout,
                                                    PasswordLookup::Callback on_done) {
  return std::make_unique<PasswordLookup>(PasswordSecretKey(prefs_path), vault, timeout, std::move(on_done));
}

bool ApplyPasswordLookup(const PasswordLookupResult& result, ShellPreferences& prefs) {
  if (result.status != PasswordLookupResult::Status::kFound) return false;
  // A password already present in the preferences wins over the stored one. Applying the same
  // result twice returns false the second time, because the first call clears the flag.
  if (!prefs.password_in_secret_store || !prefs.saved_password.empty()) return false;
  prefs.saved_password = result.password;
  prefs.password_in_secret_store = false;
  return true;
}

}  // namespace velmora::app
