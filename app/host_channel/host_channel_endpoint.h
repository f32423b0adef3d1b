#pragma once
// Where the shell's host-channel socket lives. The host learns its name from
// the command line (where the shell's window handle stood); the name is a
// plain file name inside the user's runtime folder, never a path.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::app {

// 1 to 64 of [A-Za-z0-9._-], and neither "." nor "..".
bool IsValidHostChannelName(std::string_view name);

// "velmora-shell-<pid>.sock".
std::string MakeHostChannelName(long shell_pid);

// $XDG_RUNTIME_DIR when it is set to an absolute path; else
// /tmp/velmora-<uid>, which `create` makes (mode 0700). Nothing when the
// folder is missing, or is not a folder of this user that only the user can
// write to.
std::optional<std::string> HostChannelFolder(bool create);

// The socket's path, or nothing for an invalid name or folder.
std::optional<std::string> HostChannelSocketPath(std::string_view name, bool create_folder = false);

}  // namespace velmora::app
