#include "app/shell/pages/update_progress_texts.h"

#include <algorithm>

namespace velmora::app {
namespace {

// Byte counts times rates can pass 64 bits on the way to a quotient that fits.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t kMiB = 1'048'576;

// Sizes can reach the top of the range, so the products go through 128 bits.
std::uint64_t MulDiv(std::uint64_t value, std::uint64_t factor, std::uint64_t divisor) {
  return static_cast<std::uint64_t>(static_cast<Wide>(value) * factor / divisor);
}

std::wstring Hundredths(std::uint64_t bytes) {
  const std::uint64_t part = MulDiv(bytes, 100, kMiB) % 100;
  return std::to_wstring(bytes / kMiB) + L"." + (part < 10 ? L"0" : L"") + std::to_wstring(part);
}

}  // namespace

int UpdateProgressPosition(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(MulDiv(downloaded, kUpdateProgressRange, total),
                                                  kUpdateProgressRange));
}

std::wstring FormatDownloadProgressText(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return L"正在下载更新... " + FormatTransferSize(downloaded);
  const std::uint64_t percent = std::min<std::uint64_t>(MulDiv(downloaded, 100, total), 100);
  return L"正在下载更新... " + std::to_wstring(percent) + L"%  (" + FormatTransferSize(downloaded) + L" / " +
         FormatTransferSize(total) + L")";
}

std::wstring FormatTransferSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_wstring(bytes) + L" B";
  if (bytes < kMiB) return std::to_wstring(bytes / 1024) + L"." + std::to_wstring(bytes * 10 / 1024 % 10) + L" KB";
  return Hundredths(bytes) + L" MB";
}

std::wstring FormatDownloadSpeedText(std::uint64_t bytes_per_second) {
  if (bytes_per_second == 0) return L"当前速度：0 MB/s";
  return L"当前速度：" + Hundredths(bytes_per_second) + L" MB/s";
}

}  // namespace velmora::app
