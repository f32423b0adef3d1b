#pragma once
// The shell's remembered choices, kept in shell.local.json in the
// configuration folder. The remembered password never sits in the file in
// the clear: it goes to the desktop's Secret Service and the file holds a
// marker. Where no Secret Service answers, the password is not remembered
// and the shared log says why. A plain password from an older file is still
// read (and moves to the Secret Service at the next save).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace velmora::platform {
class SecretStore;
}

namespace velmora::app {

class PasswordKeeper;

// The built-in service base URL, used when the file holds none.
inline constexpr char kDefaultApiBaseUrl[] = "https://api.velmora.cloud";

// Where the update check reads its manifest: the service host, not the
// configured base URL.
inline constexpr char kDefaultUpdateManifestUrl[] = "https://api.velmora.cloud/app/windows/update.json";

// What "saved_password" holds when the password lives in the Secret Service.
inline constexpr char kSecretServicePasswordMarker[] = "secret-service:v1";

struct ShellPreferences {
  std::string api_base_url = kDefaultApiBaseUrl;
  std::string phone;
  std::string saved_password;  // plain in memory only
  // The Secret Service keeps a remembered password that saved_password does
  // not hold (its lookup is pending or failed): while remember_password is
  // on and saved_password empty, a save leaves it there instead of clearing
  // it. Not a key of the file, which holds the marker.
  bool password_in_secret_store = false;
  std::string client_id;
  bool remember_password = false;
  bool use_pro_token = false;
  std::string transport_mode = "direct";
  std::int64_t last_device_id = 0;
  std::string update_manifest_url = kDefaultUpdateManifestUrl;
  // Devices whose thumbnail is fixed to 16:9 / 9:16; every entry holds true
  // and the two maps are kept disjoint by their writers.
  std::unordered_map<std::int64_t, bool> landscape_thumbnail_modes;
  std::unordered_map<std::int64_t, bool> portrait_thumbnail_modes;

  bool operator==(const ShellPreferences&) const = default;
};

// Where the remembered password goes, and who hears why it could not.
struct PasswordVault {
  platform::SecretStore* store = nullptr;  // null: nothing is remembered
  std::function<void(const std::wstring&)> note;
  // With a keeper a save writes the secret through it, off the caller's
  // thread and only when it changed; without one the save writes it itself.
  PasswordKeeper* keeper = nullptr;
};

// The process-wide vault: the Secret Service written through a keeper,
// notes to the shared log (each distinct note once per process).
const PasswordVault& DefaultPasswordVault();

// When a password kept in the Secret Service is read: during the load, or
// later and elsewhere (password_lookup.h), so that the load never waits for
// a keyring's unlock prompt.
enum class PasswordRecall { kDuringLoad, kLater };

// Nothing, with *error untouched, when no file exists. Nothing, with
// "读取登录配置失败: <reason>" in *error, when it cannot be read or holds a
// value of the wrong type. Otherwise the whole record.
std::optional<ShellPreferences> LoadShellPreferences(const std::wstring& path,
                                                     std::wstring* error = nullptr);
std::optional<ShellPreferences> LoadShellPreferences(const std::wstring& path,
                                                     std::wstring* error,
                                                     const PasswordVault& vault,
                                                     PasswordRecall recall = PasswordRecall::kDuringLoad);

// The name the password of the settings file at `path` is kept under in the
// Secret Service.
std::string PasswordSecretKey(const std::wstring& path);

// Replaces the file whole (mode 0600), creating its folder. False, with
// "保存登录配置失败: <reason>" in *error, leaving any old file intact. With
// the vault's keeper the secret is written after the save returns: the file
// names the Secret Service at once, and a write that then fails is noted
// ("password_not_remembered") and leaves the password unread at the next
// start.
bool SaveShellPreferences(const std::wstring& path, const ShellPreferences& prefs,
                          std::wstring* error = nullptr);
bool SaveShellPreferences(const std::wstring& path, const ShellPreferences& prefs,
                          std::wstring* error, const PasswordVault& vault);

// The file's bytes for a record whose password field already holds what the
// file should say (pretty JSON, two blanks, no line break at the end).
std::string SerializeShellPreferences(const ShellPreferences& prefs,
                                      const std::string& stored_password);

}  // namespace velmora::app
