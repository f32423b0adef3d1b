#pragma once
// Settings files are replaced whole: the bytes go to a new file in the same
// folder (mode 0600 from its creation), reach the disk, and only then take the
// file's name. An interrupted save leaves the old file as it was.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::app {

// Creates the missing parent folders first. Throws std::filesystem_error
// when a folder cannot be made and std::runtime_error with "open_failed",
// "write_failed" or "rename_failed" otherwise; the target is then untouched.
void ReplaceFileWhole(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes as they stand; std::runtime_error "open_failed" when it
// cannot be opened.
std::string ReadFileWhole(const std::filesystem::path& path);

}  // namespace velmora::app
