#include "app/host_channel/host_channel_endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora::app {
namespace {

constexpr size_t kMaxNameLength = 64;

bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

}  // namespace

bool IsValidHostChannelName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::string MakeHostChannelName(long shell_pid) { return "velmora-shell-" + std::to_string(shell_pid) + ".sock"; }

std::optional<std::string> HostChannelFolder(bool create) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string folder = runtime;
    if (IsPrivateFolder(folder)) return folder;
    return std::nullopt;
  }
  const std::string folder = "/tmp/velmora-" + std::to_string(::geteuid());
  if (create) ::mkdir(folder.c_str(), 0700);  // an existing one is checked below
  if (!IsPrivateFolder(folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> HostChannelSocketPath(std::string_view name, bool create_folder) {
  if (!IsValidHostChannelName(name)) return std::nullopt;
  const auto folder = HostChannelFolder(create_folder);
  if (!folder) return std::nullopt;
  return *folder + "/" + std::string(name);
}

}  // namespace velmora::app
