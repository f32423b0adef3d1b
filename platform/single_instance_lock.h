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
  // Takes the lock on the file at `path` without waiting; nothing when
  // another process holds it or the file cannot be opened (*error says why).
  static std::optional<SingleInstanceLock> TryAcquire(const std::string& path,
                                                      std::string* error);

  // $XDG_RUNTIME_DIR/<name> when the variable is set; else <name>.<uid> in
  // the temporary folder, which all users share.
  static std::string DefaultPath(const std::string& name);

  const std::string& path() const { return path_; }

 private:
  SingleInstanceLock(UniqueFd file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  UniqueFd file_;
  std::string path_;
};

}  // namespace velmora::platform
