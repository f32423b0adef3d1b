#pragma once
// Whole-file reads for tests that check what the code under test wrote,
// and a count of what it wrote.

#include <cstddef>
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

// How often `part` stands in `text`, overlapping ones included.
inline std::size_t CountOccurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace velmora::testing
