/*
 * Picks the report folder and passes it to the platform's crash handler as UTF-8, together with
 * the executable's path and the file prefix.
 */
#include "app/foundation/crash_reports.h"

#include <cstdlib>
#include <filesystem>

#include "base/file_path.h"
#include "base/install_root.h"
#include "app/foundation/product_identity.h"
#include "base/text_conversion.h"
#include "platform/crash_handler.h"

namespace velmora::app {

std::wstring CrashReportFolder() {
  const char* root = std::getenv("VELMORA_NATIVE_ROOT");
  if (root != nullptr && *root != '\0') return JoinPath(Utf8ToWide(root), L"logs");
  const std::wstring exe = ExecutablePath();
  // Without an executable path there is no parent folder to use; otherwise /opt/app/shell gives
  // /opt/app/logs.
  if (exe.empty()) return L"logs";  // relative to the current directory
  return JoinPath(WidePath(FileSystemPath(exe).parent_path()), L"logs");
}

void InstallCrashFilter() {
  platform::CrashReportSettings settings;
  settings.folder = WideToUtf8(CrashReportFolder());
  settings.executable = WideToUtf8(ExecutablePathOrUnknown());
  settings.file_prefix = kCrashFilePrefix;
  platform::InstallCrashHandler(settings);
}

}  // namespace velmora::app
