#include "platform/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velmora::platform {
namespace {

}  // namespace

std::string SingleInstanceLock::DefaultPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/" + name;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  return folder + "/" + name + "." + std::to_string(::getuid());
}

std::optional<SingleInstanceLock> SingleInstanceLock::TryAcquire(const std::string& path,
                                                                 std::string* error) {
  // O_NOFOLLOW and the owner check keep another user's planted file or link
  // (in a shared temporary folder) from standing in for ours.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) {
    if (error != nullptr) *error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || info.st_uid != ::getuid() || !S_ISREG(info.st_mode)) {
    if (error != nullptr) *error = path + " is not a lock file of this user";
    return std::nullopt;
  }
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (error != nullptr) {
      *error = errno == EWOULDBLOCK ? "held by another process"
                                    : std::string("flock failed: ") + std::strerror(errno);
    }
    return std::nullopt;
  }
  return SingleInstanceLock(std::move(file), path);
}

}  // namespace velmora::platform
