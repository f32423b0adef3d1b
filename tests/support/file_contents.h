#pragma once
// Whole-file reads for tests that check what the code under test wrote.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::testing {

// The file's bytes as they stand; a missing or unreadable file reads as "".
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace velmora::testing
