#pragma once
// One shell per user: an exclusive flock on a lock file. The kernel drops the
// lock when the holder ends, however it ends, so a shell that died never
// blocks the next one. The descriptor is close-on-exec: child processes
// (stream window hosts) never hold the lock.

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace velmora::platform {

class SingleInstanceLock {
 public:
  // Takes the lock named `name` in `folder` without waiting; nothing when
  // another process holds it or the file cannot be opened (*error says why).
  static std::optional<SingleInstanceLock> TryAcquire(const std::string& folder,
                                                      const std::string& name,
                                                      std::string* error);

  // $XDG_RUNTIME_DIR when set, else the temporary folder; in the latter,
  // shared by all users, the file name carries the user id.
  static std::string DefaultFolder();
  static std::string LockFileName(const std::string& name);

  const std::string& path() const { return path_; }

 private:
  SingleInstanceLock(UniqueFd file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  UniqueFd file_;
  std::string path_;
};

}  // namespace velmora::platform
