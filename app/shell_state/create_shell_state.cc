#include "app/shell_state/create_shell_state.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "base/file_path.h"
#include "base/install_root.h"
#include "base/json_reading.h"
#include "app/foundation/product_identity.h"
#include "base/text_conversion.h"

namespace velmora::app {

const std::wstring& BuildStamp() {
  static const std::wstring stamp = Utf8ToWide(std::string(__DATE__) + " " + __TIME__);
  return stamp;
}

const std::wstring& GetShellWindowTitle() {
  static const std::wstring title = FormatTitleWithTag(BuildStamp());
  return title;
}

bool ReadH265BackendOverride(const std::wstring& path, std::string& value, std::string& error) {
  try {
    const std::string text = ReadFileWhole(FileSystemPath(path));
    // probe.local.json holds the user's token: its syntax errors quote nothing.
    const auto doc = ParseJsonDocument(text);
    value = doc.value(kH265BackendOverrideKey, std::string());
    return true;
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
}

void ApplyH265BackendOverride(const std::string& value) {
  if (value.empty()) {
    ::unsetenv(kH265BackendOverrideVariable);
  } else {
    ::setenv(kH265BackendOverrideVariable, value.c_str(), 1);
  }
}

std::unique_ptr<ShellState> CreateShellState() {
  auto state = std::make_unique<ShellState>();
  state->log = MakeShellLogState(ShellLogFilePath());
  state->probe_config_path = ProbeLocalConfigPath();
  state->prefs_path = ShellPrefsPath();

  // A keyring behind an unlock prompt must not hold the window: the
  // remembered password is looked up on a thread of its own.
  std::wstring prefs_error;
  if (auto prefs = LoadShellPreferences(state->prefs_path, &prefs_error, DefaultPasswordVault(),
                                        PasswordRecall::kLater)) {
    state->prefs = *prefs;
  } else if (!prefs_error.empty()) {
    ShellLog(state->log, L"[shell] " + prefs_error);
  }
  if (state->prefs.password_in_secret_store) {
    state->password_lookup = StartPasswordLookup(state->prefs_path);
    ShellLog(state->log, L"[shell] saved_password_pending reason=secret_service_lookup_in_background timeout_ms=" +
                             std::to_wstring(kPasswordLookupTimeout.count()));
  }

  ShellLog(state->log, L"[shell] build=" + BuildStamp() + L" exe=" + ExecutablePathOrUnknown() +
                           L" config=" + state->probe_config_path + L" prefs=" + state->prefs_path);
  ShellLog(state->log, L"[shell] version=" + AppVersionName() + L" code=" +
                           std::to_wstring(AppVersionCode()) + L" win7=" +
                           (IsWindows7() ? L"1" : L"0") + L" kernel=" + KernelDescription());

  std::string override_value;
  std::string override_error;
  if (ReadH265BackendOverride(state->probe_config_path, override_value, override_error)) {
    ApplyH265BackendOverride(override_value);
    ShellLog(state->log, L"[shell] loaded_h265_backend_override=" + Utf8ToWide(override_value));
  } else {
    ApplyH265BackendOverride(std::string());
    ShellLog(state->log,
             L"[shell] loaded_h265_backend_override_read_failed=" + Utf8ToWide(override_error));
  }
  return state;
}

}  // namespace velmora::app
