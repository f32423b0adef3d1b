#pragma once
// The update check and download as their workers run them: each builds the
// result record the shell window handles, from copies made at the start.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/shell/pages/download_pacer.h"
#include "app/shell/pages/update_download.h"
#include "app/shell/pages/update_manifest.h"

namespace velmora::app {

enum class UpdateResultKind : std::int32_t { kCheck = 0, kDownload = 1 };

struct ShellAppUpdateResult {
  std::uint64_t session_generation = 0;
  std::uint64_t operation_id = 0;
  UpdateResultKind kind = UpdateResultKind::kCheck;
  bool manual = false;  // always true for a download
  bool success = false;
  bool update_available = false;  // a check only
  ShellAppUpdateInfo update;      // the offer, or the downloaded update
  std::wstring installer_path;    // a download that succeeded
  std::wstring status_text;       // may be empty
  std::wstring error_text;        // set on failure
};

ShellAppUpdateResult RunShellAppUpdateCheck(const std::string& manifest_url, std::uint64_t session_generation,
                                            std::uint64_t operation_id, bool manual);
ShellAppUpdateResult RunShellAppUpdateDownload(const ShellAppUpdateInfo& update, std::uint64_t session_generation,
                                               std::uint64_t operation_id, const DownloadProgressCallback& on_progress,
                                               const UpdateDownloadOptions& options);

}  // namespace velmora::app
