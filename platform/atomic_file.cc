/*
 * Fills a temporary file beside the target and renames it over the target, and reads a file back
 * in full. The temporary shares the target's folder because rename() cannot cross file systems.
 * Once the temporary is open, a failed write, sync or rename removes it before the exception is
 * thrown.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace velmora::app {
namespace {

constexpr int kPrivateFileMode = 0600;

// The pid separates processes, the counter separates calls within one, and the clock's low 24 bits
// help avoid a leftover from an earlier process with the same pid. The first call in process 812
// for a.json gives ".a.json.tmp-812-0-" plus those bits.
std::string TemporaryName(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(ticks & 0xFFFFFF);
}

}  // namespace

void ReplaceFileWhole(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent, meaning the current folder.
  if (!folder.empty()) std::filesystem::create_directories(folder);
  const std::filesystem::path temporary = folder / TemporaryName(path);
  platform::UniqueFd file(::open(temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 kPrivateFileMode));
  if (!file) throw std::runtime_error("open_failed");
  // The umask cannot widen 0600, but a rewrite must not inherit anything
  // either: the new file carries exactly this mode.
  ::fchmod(file.get(), kPrivateFileMode);
  // Synced before the rename, so a crash cannot leave the target's name on unwritten data.
  const bool written = platform::WriteAll(file.get(), bytes) && ::fsync(file.get()) == 0;
  file.Reset();
  if (!written) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("write_failed");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("rename_failed");
  }
}

std::string ReadFileWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("open_failed");
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velmora::app
