#pragma once
// Environment readers and the hexadecimal form of codes in diagnostic texts.
// Every call reads the environment afresh.

#include <cstdint>
#include <optional>
#include <string>

namespace vykrtc::internal {

// A value of 1 to 63 characters; unset, empty or longer values give nothing.
std::optional<std::string> ReadEnvironmentString(const char* name);
// True when the value has 1 to 15 characters and begins with T, Y, t, y or 1.
bool ReadEnvironmentFlag(const char* name);
// A signed decimal prefix of a value shorter than 32 characters, clamped to
// 32 bits; the fallback when unset, too long or without digits.
int32_t ReadEnvironmentInt(const char* name, int32_t fallback);
// "0x" and the 32-bit pattern in upper-case hexadecimal without leading zeros.
std::string FormatHex(int32_t value);

}  // namespace vykrtc::internal
