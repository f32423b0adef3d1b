#pragma once
// Paths travel through the program as wide strings (like every other text);
// the file system takes UTF-8 bytes.

#include <filesystem>
#include <string>

namespace velmora::app {

std::filesystem::path FileSystemPath(const std::wstring& path);
std::wstring WidePath(const std::filesystem::path& path);

}  // namespace velmora::app
