#pragma once
// Writes a whole buffer to a file descriptor, resuming after short writes and
// interrupted calls.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace velmora::platform {

// False on the first failing write(2), with errno as it left it. For a
// regular file this is one call unless the disk is full.
inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace velmora::platform
