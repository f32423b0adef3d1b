#pragma once
// Fetches a verified update package into the per-user update folder. The
// bytes go to a private temporary file beside the final name and take that
// name only once their size and SHA-256 match the manifest; any failure
// removes them. Nothing downloaded is ever run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/shell/pages/download_pacer.h"
#include "app/shell/pages/update_manifest.h"

namespace velmora::app {

struct UpdateDownloadOptions {
  std::filesystem::path folder;  // empty: ShellAppUpdateFolder()
  std::uint64_t bytes_per_second = kUpdateDownloadBytesPerSecond;  // 0 lifts the limit
  std::chrono::seconds stall_limit{30};
  DownloadClock* clock = nullptr;  // null: the steady clock
  // The most a package whose manifest gives no size may have.
  std::uint64_t unknown_size_ceiling = std::uint64_t{2} << 30;
};

// $XDG_DATA_HOME (else ~/.local/share), else the temporary folder, else the
// current folder; then "VelmoraNative/updates".
std::filesystem::path ShellAppUpdateFolder();

// Makes the two last levels of the folder private to this user (0700),
// refusing a link or a folder of another owner in their place.
bool PrepareUpdateFolder(const std::filesystem::path& folder);

// 64 lower-case hexadecimal digits of the file's SHA-256, empty when it
// cannot be read.
std::string Sha256FileHex(const std::filesystem::path& path);

// Removes the part files ("." name ".part") of downloads that ended with the
// program: regular files of this user that no running download holds.
void RemoveStalePartFiles(const std::filesystem::path& folder);

// True with the package's path; false with the reason in `error`.
bool DownloadShellAppUpdate(const ShellAppUpdateInfo& info, const DownloadProgressCallback& on_progress,
                            std::filesystem::path* path, std::wstring* error,
                            const UpdateDownloadOptions& options = {});

}  // namespace velmora::app
