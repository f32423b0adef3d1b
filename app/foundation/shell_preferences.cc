#include "app/foundation/shell_preferences.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "base/file_path.h"
#include "base/json_reading.h"
#include "base/normalization.h"
#include "app/foundation/password_keeper.h"
#include "app/foundation/password_lookup.h"
#include "app/foundation/shell_log.h"
#include "base/text_conversion.h"
#include "platform/secret_store.h"

namespace velmora::app {
namespace {

using nlohmann::json;

constexpr wchar_t kLoadErrorPrefix[] = L"读取登录配置失败: ";
constexpr wchar_t kSaveErrorPrefix[] = L"保存登录配置失败: ";

void Note(const PasswordVault& vault, const std::wstring& text) {
  if (vault.note) vault.note(text);
}

// A JSON number of any kind, a float cut toward zero; anything else is the
// same type error the library gives for the other keys.
std::int64_t ReadDeviceId(const json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
  }
  if (it->is_number_float()) {
    const double value = std::trunc(it->get<double>());
    if (!(value > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
    if (!(value < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
  }
  throw std::runtime_error(std::string("[json.exception.type_error.302] type must be number, but is ") +
                           it->type_name());
}

// A member key counts only when it is all a decimal number above 0.
std::optional<std::int64_t> DeviceIdFromKey(const std::string& key) {
  if (key.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(key.c_str(), &end, 10);
  if (errno != 0 || end == key.c_str() || *end != '\0' || value <= 0) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

void ReadOrientations(const json& doc, ShellPreferences& prefs) {
  const auto frame_modes = doc.find("device_thumbnail_frame_modes");
  if (frame_modes != doc.end() && frame_modes->is_object()) {
    for (const auto& [key, value] : frame_modes->items()) {
      const auto id = DeviceIdFromKey(key);
      if (!id || !value.is_string()) continue;
      const auto& mode = value.get_ref<const std::string&>();
      if (mode == "portrait") {
        prefs.portrait_thumbnail_modes[*id] = true;
        prefs.landscape_thumbnail_modes.erase(*id);
      } else if (mode == "landscape") {
        prefs.landscape_thumbnail_modes[*id] = true;
        prefs.portrait_thumbnail_modes.erase(*id);
      } else {
        prefs.landscape_thumbnail_modes.erase(*id);
        prefs.portrait_thumbnail_modes.erase(*id);
      }
    }
    return;
  }
  const auto older = doc.find("device_thumbnail_landscape_modes");
  if (older == doc.end() || !older->is_object()) return;
  for (const auto& [key, value] : older->items()) {
    const auto id = DeviceIdFromKey(key);
    if (!id) continue;
    const bool landscape =
        (value.is_boolean() && value.get<bool>()) || (value.is_string() && value == "landscape");
    if (!landscape) continue;
    prefs.landscape_thumbnail_modes[*id] = true;
    prefs.portrait_thumbnail_modes.erase(*id);
  }
}

// Fills saved_password from what the file holds there: an older plain
// value, nothing, or the marker of the Secret Service.
void RecallPassword(const std::string& stored, const std::wstring& path, const PasswordVault& vault,
                    PasswordRecall recall, ShellPreferences& prefs) {
  prefs.saved_password.clear();
  prefs.password_in_secret_store = false;
  if (stored != kSecretServicePasswordMarker) {
    prefs.saved_password = stored;
    return;
  }
  // Until it is read, the password stays where it is.
  prefs.password_in_secret_store = true;
  if (recall == PasswordRecall::kLater) return;
  std::string why = "no secret store";
  if (vault.store != nullptr) {
    const std::string key = PasswordSecretKey(path);
    if (auto secret = vault.store->Lookup(key, &why)) {
      if (vault.keeper != nullptr) vault.keeper->Known(key, *secret);
      prefs.saved_password = std::move(*secret);
      prefs.password_in_secret_store = false;
      return;
    }
  }
  Note(vault, L"[shell] saved_password_unavailable reason=" + Utf8ToWide(why));
}

// The keeper's half of StashPassword: the wish goes to its worker, and only
// a store that cannot be reached at all is decided here.
std::string HandOverPassword(const std::string& password, const std::string& key, const PasswordVault& vault) {
  std::string why = "no secret store";
  const bool reachable = vault.store != nullptr && vault.store->Reachable(&why);
  if (password.empty()) {
    if (reachable) vault.keeper->Keep(key, std::nullopt);
    return {};
  }
  if (!reachable) {
    Note(vault, L"[shell] password_not_remembered reason=" + Utf8ToWide(why));
    return {};
  }
  vault.keeper->Keep(key, password);
  return kSecretServicePasswordMarker;
}

// What the file's "saved_password" will say.
std::string StashPassword(const ShellPreferences& prefs, const std::wstring& path, const PasswordVault& vault) {
  const std::string& password = prefs.saved_password;
  if (password.empty() && prefs.password_in_secret_store && prefs.remember_password) {
    // A remembered password not read (yet) is kept, untouched.
    return kSecretServicePasswordMarker;
  }
  const std::string key = PasswordSecretKey(path);
  if (vault.keeper != nullptr) return HandOverPassword(password, key, vault);
  if (password.empty()) {
    if (vault.store != nullptr) vault.store->Remove(key, nullptr);
    return {};
  }
  std::string why = "no secret store";
  if (vault.store != nullptr && vault.store->Store(key, password, &why)) {
    return kSecretServicePasswordMarker;
  }
  Note(vault, L"[shell] password_not_remembered reason=" + Utf8ToWide(why));
  return {};
}

ShellPreferences ParsePreferences(const std::string& text) {
  // An older file holds the password in the clear: a syntax error must not
  // quote it into the start-up log.
  const json doc = ParseJsonDocument(text);
  ShellPreferences prefs;
  prefs.api_base_url = doc.value("api_base_url", prefs.api_base_url);
  prefs.phone = doc.value("phone", prefs.phone);
  prefs.saved_password = doc.value("saved_password", prefs.saved_password);
  prefs.client_id = doc.value("client_id", prefs.client_id);
  prefs.remember_password = doc.value("remember_password", prefs.remember_password);
  prefs.use_pro_token = doc.value("use_pro_token", prefs.use_pro_token);
  prefs.transport_mode = doc.value("transport_mode", prefs.transport_mode);
  prefs.last_device_id = ReadDeviceId(doc, "last_device_id");
  prefs.update_manifest_url = TrimAsciiWhitespace(doc.value("update_manifest_url", prefs.update_manifest_url));
  if (prefs.update_manifest_url.empty()) prefs.update_manifest_url = kDefaultUpdateManifestUrl;

  prefs.api_base_url = NormalizeApiBaseUrl(prefs.api_base_url);
  if (prefs.api_base_url.empty()) prefs.api_base_url = kDefaultApiBaseUrl;
  prefs.transport_mode = NormalizeTransportMode(prefs.transport_mode);
  ReadOrientations(doc, prefs);
  return prefs;
}

}  // namespace

// Secrets are filed under the settings file's absolute path, so two install
// roots of one user keep their own passwords.
std::string PasswordSecretKey(const std::wstring& path) {
  std::error_code ignored;
  const auto absolute = std::filesystem::absolute(FileSystemPath(path), ignored);
  return (absolute.empty() ? FileSystemPath(path) : absolute).lexically_normal().string();
}

namespace {

// The parts of the default vault, in one object so that they go in the
// reverse order of their declaration: the keeper (whose worker notes through
// the members above it) first.
struct DefaultVaultParts {
  DefaultVaultParts() {
    vault.store = store.get();
    vault.note = [this](const std::wstring& text) {
      {
        std::lock_guard<std::mutex> lock(said_mutex);
        if (!said.insert(text).second) return;
      }
      LogBeforeShellState(text);
    };
    keeper = std::make_unique<PasswordKeeper>(store.get(), vault.note, kPasswordLookupTimeout);
    vault.keeper = keeper.get();
  }

  std::unique_ptr<platform::SecretStore> store = platform::MakeSecretServiceStore();
  std::mutex said_mutex;
  std::set<std::wstring> said;  // guarded by said_mutex
  PasswordVault vault;
  std::unique_ptr<PasswordKeeper> keeper;
};

}  // namespace

const PasswordVault& DefaultPasswordVault() {
  static DefaultVaultParts parts;
  return parts.vault;
}

std::string SerializeShellPreferences(const ShellPreferences& prefs,
                                      const std::string& stored_password) {
  json modes = json::object();
  for (const auto& [id, on] : prefs.landscape_thumbnail_modes) {
    if (id > 0 && on) modes[std::to_string(id)] = "landscape";
  }
  for (const auto& [id, on] : prefs.portrait_thumbnail_modes) {
    if (id > 0 && on && !prefs.landscape_thumbnail_modes.contains(id)) {
      modes[std::to_string(id)] = "portrait";
    }
  }
  json doc = json::object();
  doc["api_base_url"] = NormalizeApiBaseUrl(prefs.api_base_url);
  doc["client_id"] = prefs.client_id;
  doc["device_thumbnail_frame_modes"] = std::move(modes);
  doc["last_device_id"] = prefs.last_device_id;
  doc["phone"] = prefs.phone;
  doc["remember_password"] = prefs.remember_password;
  doc["saved_password"] = stored_password;
  doc["transport_mode"] = NormalizeTransportMode(prefs.transport_mode);
  doc["use_pro_token"] = prefs.use_pro_token;
  doc["update_manifest_url"] = prefs.update_manifest_url;
  return doc.dump(2);
}

std::optional<ShellPreferences> LoadShellPreferences(const std::wstring& path,
                                                     std::wstring* error) {
  return LoadShellPreferences(path, error, DefaultPasswordVault());
}

std::optional<ShellPreferences> LoadShellPreferences(const std::wstring& path,
                                                     std::wstring* error,
                                                     const PasswordVault& vault,
                                                     PasswordRecall recall) {
  try {
    const std::filesystem::path file_path = FileSystemPath(path);
    std::error_code missing;
    if (!std::filesystem::exists(file_path, missing)) return std::nullopt;
    ShellPreferences prefs = ParsePreferences(ReadFileWhole(file_path));
    RecallPassword(std::string(prefs.saved_password), path, vault, recall, prefs);
    return prefs;
  } catch (const std::exception& failure) {
    if (error != nullptr) *error = kLoadErrorPrefix + Utf8ToWide(failure.what());
    return std::nullopt;
  }
}

bool SaveShellPreferences(const std::wstring& path, const ShellPreferences& prefs,
                          std::wstring* error) {
  return SaveShellPreferences(path, prefs, error, DefaultPasswordVault());
}

bool SaveShellPreferences(const std::wstring& path, const ShellPreferences& prefs,
                          std::wstring* error, const PasswordVault& vault) {
  try {
    // Serialise before touching the secret store: invalid text fails the
    // save with nothing changed anywhere.
    SerializeShellPreferences(prefs, std::string());
    const std::string stored = StashPassword(prefs, path, vault);
    ReplaceFileWhole(FileSystemPath(path), SerializeShellPreferences(prefs, stored));
    return true;
  } catch (const std::exception& failure) {
    if (error != nullptr) *error = kSaveErrorPrefix + Utf8ToWide(failure.what());
    return false;
  }
}

}  // namespace velmora::app
