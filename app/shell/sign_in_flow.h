#pragma once
// Signing in: the form is read and checked on the user-interface thread,
// then one detached worker signs in on a private copy of the state, fetches
// the account lists and saves the preferences, and posts its result. The
// window adopts it unless it is stale (another request, another session,
// exit or sign-out), asks for a first password when the account has none,
// and switches to the dashboard. Sending an SMS code is one call on the
// user-interface thread.

#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/shell_mailbox.h"
#include "app/shell_state/shell_state.h"

class QWidget;

namespace velmora::app {

struct LoginResult : ShellMessagePayload {
  std::uint64_t request_id = 0;
  std::uint64_t session_generation = 0;
  std::int32_t login_mode = 0;
  bool remember_password = false;
  std::string password_to_remember;
  bool succeeded = false;
  bool password_set = true;
  std::wstring error_text;
  std::string session_token;
  ShellPreferences prefs;
  ShellAccountData account;
};

void HandleLoginClick(QWidget* window, ShellState* state, const ShellChangedCallback& on_done);
void HandleLoginResult(QWidget* window, ShellState* state, std::unique_ptr<LoginResult> result);
void HandleSendSmsCodeClick(QWidget* window, ShellState* state, const ShellChangedCallback& on_done);

// Moves new account lists in, bumps the revision, normalises the selection
// around the preferred device and remembers the primary device's id (not
// saved).
void AdoptAccountData(ShellState* state, ShellAccountData&& account, std::int64_t preferred_device_id);

// The base URL a sign-in uses: the preferences', normalised, else the
// built-in default.
std::string ResolveLoginApiBaseUrl(const ShellState& state);

}  // namespace velmora::app
