#pragma once
// Helper programs (the local service, the host application) named relative to
// the running executable: a copied or rebuilt tree then starts its own helpers
// rather than those of the tree it was configured in.

#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::testing {

// An absolute path stands as it is; a relative one is taken from the folder
// of this process's executable.
inline std::string BesideExecutable(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return path;
  return (self.parent_path() / path).lexically_normal().string();
}

}  // namespace velmora::testing
