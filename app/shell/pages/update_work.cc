#include "app/shell/pages/update_work.h"

#include <optional>

#include "base/text_conversion.h"
#include "app/shell/pages/update_check.h"

namespace velmora::app {

ShellAppUpdateResult RunShellAppUpdateCheck(const std::string& manifest_url, std::uint64_t session_generation,
                                            std::uint64_t operation_id, bool manual) {
  ShellAppUpdateResult result;
  result.session_generation = session_generation;
  result.operation_id = operation_id;
  result.kind = UpdateResultKind::kCheck;
  result.manual = manual;
  std::optional<ShellAppUpdateInfo> offer;
  std::wstring error;
  result.success = CheckForShellAppUpdate(manifest_url, &offer, &error);
  if (!result.success) {
    result.error_text = error.empty() ? L"检查更新失败。" : error;
    return result;
  }
  result.update_available = offer.has_value();
  if (offer) {
    result.update = std::move(*offer);
    result.status_text = L"发现新版本。";
  } else if (manual) {
    result.status_text = L"当前已是最新版本。";
  }
  return result;
}

ShellAppUpdateResult RunShellAppUpdateDownload(const ShellAppUpdateInfo& update, std::uint64_t session_generation,
                                               std::uint64_t operation_id, const DownloadProgressCallback& on_progress,
                                               const UpdateDownloadOptions& options) {
  ShellAppUpdateResult result;
  result.session_generation = session_generation;
  result.operation_id = operation_id;
  result.kind = UpdateResultKind::kDownload;
  result.manual = true;
  result.update = update;
  std::filesystem::path path;
  std::wstring error;
  result.success = DownloadShellAppUpdate(update, on_progress, &path, &error, options);
  if (result.success) {
    result.installer_path = Utf8ToWide(path.string());
    result.status_text = L"更新安装包已下载。";
  } else {
    result.error_text = error.empty() ? L"更新下载失败。" : error;
  }
  return result;
}

}  // namespace velmora::app
