#pragma once
// Settings files are replaced whole: the bytes go to a new file in the same
// folder (mode 0600 from its creation), reach the disk, and only then take the
// file's name. An interrupted save leaves the old file as it was.

#include <filesystem>
#include <string_view>

namespace velmora::app {

// Creates the missing parent folders first. Throws std::filesystem_error
// when a folder cannot be made and std::runtime_error with "open_failed",
// "write_failed" or "rename_failed" otherwise; the target is then untouched.
void ReplaceFileWhole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora::app
