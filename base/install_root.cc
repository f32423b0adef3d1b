/*
 * Resolves the install root from the environment, the executable's location or the per-user data
 * folder, in that order, and builds the config and log paths on it. Each path function chains down
 * to InstallRoot, so two calls can disagree if the environment or the folders change in between.
 * Only the upward search tests that folders exist; the override and the default are returned
 * unchecked.
 */
#include "base/install_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/file_path.h"
#include "base/text_conversion.h"

namespace velmora::app {
namespace {

constexpr int kUpwardCandidates = 8;
constexpr wchar_t kDefaultFolderName[] = L"velmora_controller";

std::wstring EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::wstring() : Utf8ToWide(value);
}

std::wstring HomeFolder() {
  std::wstring home = EnvironmentValue("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r reports an unknown user as success with a null result, hence both tests. The
  // strings of entry point into buffer, so the folder is converted while buffer still lives.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return Utf8ToWide(found->pw_dir);
  }
  return L"/tmp";
}

bool EntryExists(const std::filesystem::path& path) {
  // The error_code overload keeps a permission failure from throwing out of the search.
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

}  // namespace

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

std::wstring DefaultInstallRoot() {
  std::wstring data_home = EnvironmentValue("XDG_DATA_HOME");
  // The XDG rules ignore a relative value.
  if (data_home.empty() || data_home.front() != L'/') {
    data_home = JoinPath(JoinPath(HomeFolder(), L".local"), L"share");
  }
  return JoinPath(data_home, kDefaultFolderName);
}

std::wstring ExecutablePath() {
  std::vector<char> buffer(260);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return {};
    // readlink truncates silently and adds no terminator, so a nearly full buffer may hold a cut
    // path: with 260 bytes, a length of 258 is accepted, while 259 doubles the buffer and retries.
    if (static_cast<size_t>(length) + 1 < buffer.size()) {
      return Utf8ToWide(std::string_view(buffer.data(), static_cast<size_t>(length)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool IsInstallRoot(const std::wstring& folder) {
  if (folder.empty()) return false;
  const std::filesystem::path root = FileSystemPath(folder);
  return EntryExists(root / "src" / "headless_rtc_probe" / "config") && EntryExists(root / "logs");
}

std::optional<std::wstring> FindInstallRootUpward(const std::wstring& start_path) {
  if (start_path.empty()) return std::nullopt;
  // Dropping the last component first makes /opt/app/bin/tool test /opt/app/bin, then /opt/app,
  // /opt and /.
  std::filesystem::path candidate = FileSystemPath(start_path).parent_path();
  for (int i = 0; i < kUpwardCandidates; ++i) {
    // A relative start path runs out to an empty candidate; an absolute one stays at "/" until the
    // count ends.
    if (candidate.empty()) break;
    const std::wstring folder = WidePath(candidate);
    if (IsInstallRoot(folder)) return folder;
    candidate = candidate.parent_path();  // the parent of "/" is "/" itself
  }
  return std::nullopt;
}

std::wstring InstallRoot() {
  std::wstring root = EnvironmentValue("VELMORA_NATIVE_ROOT");
  if (!root.empty()) return root;
  if (auto found = FindInstallRootUpward(ExecutablePath())) return *found;
  return DefaultInstallRoot();
}

std::wstring ConfigDirectoryPath() {
  return JoinPath(JoinPath(JoinPath(InstallRoot(), L"src"), L"headless_rtc_probe"), L"config");
}

std::wstring ProbeLocalConfigPath() { return JoinPath(ConfigDirectoryPath(), L"probe.local.json"); }

std::string ProbeConfigPathUtf8() { return WideToUtf8(ProbeLocalConfigPath()); }

std::wstring ShellPrefsPath() { return JoinPath(ConfigDirectoryPath(), L"shell.local.json"); }

std::wstring LogsDirectoryPath() { return JoinPath(InstallRoot(), L"logs"); }

std::wstring ShellLogFilePath() {
  return JoinPath(LogsDirectoryPath(), L"velmora_controller_app.log");
}

}  // namespace velmora::app
