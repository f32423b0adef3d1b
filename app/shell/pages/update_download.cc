#include "app/shell/pages/update_download.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/normalization.h"
#include "base/text_conversion.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "service/http_request.h"

namespace velmora::app {
namespace {

constexpr std::size_t kReadBlock = 65'536;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::filesystem::path DataHome() {
  std::filesystem::path base = FromEnvironment("XDG_DATA_HOME");
  if (!base.empty()) return base;
  const std::filesystem::path home = FromEnvironment("HOME");
  return home.empty() ? home : home / ".local" / "share";
}

bool MakePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  return (info.st_mode & 0777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

std::string LowerHex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

// SHA-256 of bytes as they go by: a package is hashed in the pass that
// stores it instead of being read back from the disk afterwards.
class Sha256Stream {
 public:
  Sha256Stream() : context_(EVP_MD_CTX_new()) {
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }
  void Add(const char* data, std::size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
  }
  // Lower-case hexadecimal digits; empty when hashing failed.
  std::string FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
    ok_ = false;
    return LowerHex(digest, length);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context_;
  bool ok_ = false;
};

std::string RandomSuffix() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(ticks >> (8 * i));
  }
  return LowerHex(bytes, sizeof bytes);
}

bool IsPartFileName(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  return name.size() > 1 + kSuffix.size() && name.front() == '.' &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// A new private file beside `target`, never following a link. It holds a
// shared lock until it is renamed or removed, which tells another
// download's clean-up (it asks for the exclusive lock) that it is no
// leftover.
platform::UniqueFd CreateTemporaryFile(const std::filesystem::path& target, std::filesystem::path* temporary) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    *temporary = target.parent_path() / ("." + target.filename().string() + "." + RandomSuffix() + ".part");
    platform::UniqueFd file(
        ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
      if (errno == EEXIST) continue;
      return file;
    }
    // A clean-up may have taken the name between the create and the lock.
    struct stat info {};
    if (::flock(file.get(), LOCK_SH) == 0 && ::fstat(file.get(), &info) == 0 && info.st_nlink > 0) return file;
  }
  return platform::UniqueFd();
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool StartsWithHttps(const std::string& url) {
  return url.size() > 8 && LowerAscii(url.substr(0, 8)) == "https://";
}

// One transfer into the open file, hashing what it writes; the caller
// removes the file on failure.
bool Transfer(const ShellAppUpdateInfo& info, int file, Sha256Stream& hash,
              const DownloadProgressCallback& on_progress, const UpdateDownloadOptions& options,
              std::wstring* error) {
  const std::uint64_t expected = info.size > 0 ? static_cast<std::uint64_t>(info.size) : 0;
  DownloadPacer pacer(options.clock != nullptr ? *options.clock : SteadyDownloadClock(), options.bytes_per_second,
                      expected, on_progress);
  pacer.Start();
  bool write_failed = false;
  bool too_long = false;
  bool over_ceiling = false;
  const HttpBodySink sink = [&](std::int32_t status, const char* data, std::size_t size) {
    if (status < 200 || status > 299) return false;
    if (expected != 0 && pacer.downloaded() + size > expected) {
      too_long = true;
      return false;
    }
    // Without a size in the manifest nothing is compared, but an endless
    // body must not fill the disk.
    if (expected == 0 && pacer.downloaded() + size > options.unknown_size_ceiling) {
      over_ceiling = true;
      return false;
    }
    if (!platform::WriteAll(file, std::string_view(data, size))) {
      write_failed = true;
      return false;
    }
    hash.Add(data, size);
    pacer.Add(size);
    return true;
  };
  HttpRequest request;
  request.method = "GET";
  request.url = info.download_url;
  request.headers = {{"Accept", "application/octet-stream"}};
  HttpStreamOptions stream;
  stream.stall_limit = options.stall_limit;
  const HttpStreamResult result = PerformHttpRequest(request, sink, stream);
  if (result.status_code < 200 || result.status_code > 299) {
    *error = HttpStatusErrorText(result.status_code);
    return false;
  }
  if (write_failed) {
    *error = L"写入安装包失败。";
    return false;
  }
  if (over_ceiling) {
    *error = L"更新下载失败。";
    return false;
  }
  if (too_long || (expected != 0 && pacer.downloaded() != expected)) {
    *error = L"安装包大小不一致，请稍后重试。";
    return false;
  }
  pacer.Finish();
  return true;
}

bool Verify(const ShellAppUpdateInfo& info, Sha256Stream& hash, std::wstring* error) {
  const std::string expected = LowerAscii(TrimAsciiWhitespace(info.sha256));
  if (!expected.empty()) {
    const std::string actual = hash.FinishHex();
    if (actual.empty()) {
      *error = L"安装包校验失败，无法计算 SHA-256。";
      return false;
    }
    if (actual == expected) return true;
  }
  *error = L"安装包校验失败，请稍后重试。";
  return false;
}

}  // namespace

std::filesystem::path ShellAppUpdateFolder() {
  std::filesystem::path base = DataHome();
  if (base.empty()) {
    std::error_code ignored;
    base = std::filesystem::temp_directory_path(ignored);
  }
  if (base.empty()) {
    std::error_code ignored;
    base = std::filesystem::current_path(ignored);
  }
  return base / "VelmoraNative" / "updates";
}

bool PrepareUpdateFolder(const std::filesystem::path& folder) {
  const std::filesystem::path product = folder.parent_path();
  std::error_code failed;
  if (!product.parent_path().empty()) std::filesystem::create_directories(product.parent_path(), failed);
  if (failed) return false;
  return MakePrivateFolder(product) && MakePrivateFolder(folder);
}

std::string Sha256FileHex(const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return {};
  Sha256Stream hash;
  std::unique_ptr<char[]> block(new char[kReadBlock]);
  for (;;) {
    const ssize_t got = ::read(file.get(), block.get(), kReadBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    hash.Add(block.get(), static_cast<std::size_t>(got));
  }
  return hash.FinishHex();
}

void RemoveStalePartFiles(const std::filesystem::path& folder) {
  platform::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) return;
  const int listing_fd = ::dup(directory.get());
  if (listing_fd < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), &::closedir);
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!IsPartFileName(entry->d_name)) continue;
    // Nothing but a regular file is even opened (a device or a pipe could
    // act on an open).
    struct stat listed {};
    if (::fstatat(directory.get(), entry->d_name, &listed, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(listed.st_mode)) {
      continue;
    }
    platform::UniqueFd file(
        ::openat(directory.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // Locked: a download of this or another shell still writes it.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    // Only the file that was checked goes, not one renamed into its place.
    if (::fstatat(directory.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == info.st_ino &&
        named.st_dev == info.st_dev) {
      ::unlinkat(directory.get(), entry->d_name, 0);
    }
  }
}

bool DownloadShellAppUpdate(const ShellAppUpdateInfo& info, const DownloadProgressCallback& on_progress,
                            std::filesystem::path* path, std::wstring* error,
                            const UpdateDownloadOptions& options) {
  std::wstring ignored;
  if (error == nullptr) error = &ignored;
  if (path == nullptr || info.download_url.empty()) return false;
  // Only a verified https address may deliver a package; a plain http one
  // could be swapped on the way.
  if (Utf8ToWideOrEmpty(info.download_url).empty() || !StartsWithHttps(info.download_url)) {
    *error = L"更新下载地址无效。";
    return false;
  }
  const std::filesystem::path folder = options.folder.empty() ? ShellAppUpdateFolder() : options.folder;
  if (!PrepareUpdateFolder(folder)) {
    *error = L"创建更新目录失败。";
    return false;
  }
  // A download cut short by the program's end left its part file behind.
  RemoveStalePartFiles(folder);
  const std::filesystem::path target = folder / InstallerFileName(info);
  std::filesystem::path temporary;
  platform::UniqueFd file = CreateTemporaryFile(target, &temporary);
  if (!file) {
    *error = L"保存安装包失败。";
    return false;
  }
  Sha256Stream hash;
  bool done = false;
  try {
    done = Transfer(info, file.get(), hash, on_progress, options, error);
  } catch (const std::exception& failure) {
    *error = L"下载更新失败：" + Utf8ToWideOrEmpty(failure.what());
  }
  if (done && ::fsync(file.get()) != 0) {
    *error = L"写入安装包失败。";
    done = false;
  }
  // The lock outlives the writing descriptor until the file has its name.
  platform::UniqueFd keep_locked(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (keep_locked) ::flock(keep_locked.get(), LOCK_SH);
  if (::close(file.release()) != 0 && done) {
    *error = L"写入安装包失败。";
    done = false;
  }
  done = done && Verify(info, hash, error);
  if (done && ::rename(temporary.c_str(), target.c_str()) != 0) {
    *error = L"保存安装包失败。";
    done = false;
  }
  if (!done) {
    ::unlink(temporary.c_str());
    return false;
  }
  *path = target;
  return true;
}

}  // namespace velmora::app
