#pragma once
// Where the program's files live. Everything the program keeps (settings,
// the shared log, reports) sits below one folder, the install root:
//   <root>/src/headless_rtc_probe/config/{probe,shell}.local.json
//   <root>/logs/velmora_controller_app.log
// Every call looks afresh (environment and folders), and none creates a folder.

#include <optional>
#include <string>

namespace velmora::app {

// VELMORA_NATIVE_ROOT when set and not empty (used as it stands), else the
// nearest folder at or above the executable's that qualifies (eight tries),
// else DefaultInstallRoot(). Never empty.
std::wstring InstallRoot();

// $XDG_DATA_HOME/velmora_controller, else ~/.local/share/velmora_controller.
std::wstring DefaultInstallRoot();

// Full path of the running executable; empty when it cannot be read.
std::wstring ExecutablePath();

// Tests the executable's folder and at most seven folders above it, nearest
// first; the first that IsInstallRoot accepts, or nothing.
std::optional<std::wstring> FindInstallRootUpward(const std::wstring& start_path);

// True when both <folder>/src/headless_rtc_probe/config and <folder>/logs
// exist (any kind of entry, links followed). Unreadable entries count as
// missing.
bool IsInstallRoot(const std::wstring& folder);

// Joins one component with "/" (no separator doubled).
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

std::wstring ConfigDirectoryPath();     // <root>/src/headless_rtc_probe/config
std::wstring ProbeLocalConfigPath();    // <config>/probe.local.json
std::string ProbeConfigPathUtf8();      // the same, UTF-8
std::wstring ShellPrefsPath();          // <config>/shell.local.json
std::wstring LogsDirectoryPath();       // <root>/logs
std::wstring ShellLogFilePath();        // <logs>/velmora_controller_app.log

}  // namespace velmora::app
