#pragma once
// What the update progress window says, and where its bar stands.

#include <cstdint>
#include <string>

namespace velmora::app {

// One report of the download: bytes so far, the expected total (0 when the
// manifest gives none) and the average speed so far in bytes per second.
struct ShellAppUpdateProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint64_t speed = 0;
};

inline constexpr int kUpdateProgressRange = 1000;
inline constexpr wchar_t kUpdateSpeedLimitSuffix[] = L"  ·  限速 20 Mbps";

// 0..1000; 0 without a total.
int UpdateProgressPosition(std::uint64_t downloaded, std::uint64_t total);
std::wstring FormatDownloadProgressText(std::uint64_t downloaded, std::uint64_t total);
// "N B", "N.N KB" or "N.NN MB", truncated.
std::wstring FormatTransferSize(std::uint64_t bytes);
// "当前速度：N.NN MB/s".
std::wstring FormatDownloadSpeedText(std::uint64_t bytes_per_second);

}  // namespace velmora::app
