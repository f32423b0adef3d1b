#include "vykrtc/environment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vykrtc::internal {

std::optional<std::string> ReadEnvironmentString(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const size_t length = std::strlen(value);
  if (length == 0 || length >= 64) return std::nullopt;
  return std::string(value, length);
}

bool ReadEnvironmentFlag(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  const size_t length = std::strlen(value);
  if (length == 0 || length >= 16) return false;
  return std::strchr("TYty1", value[0]) != nullptr;
}

int32_t ReadEnvironmentInt(const char* name, int32_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  const size_t length = std::strlen(value);
  if (length == 0 || length >= 32) return fallback;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(value, &end, 10);
  if (end == value) return fallback;
  if (parsed > INT32_MAX) return INT32_MAX;
  if (parsed < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(parsed);
}

std::string FormatHex(int32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << static_cast<uint32_t>(value);
  return out.str();
}

}  // namespace vykrtc::internal
