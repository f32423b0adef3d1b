#pragma once
// Conversions between UTF-8 (JSON, HTTP bodies, log files) and the wide
// strings that hold user-interface texts, paths and log messages while they
// are built. std::wstring holds UTF-32 code points on Linux.

#include <string>
#include <string_view>

namespace velmora::app {

// Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed subpart.
// Empty input gives an empty result; never throws.
std::wstring Utf8ToWide(std::string_view text);

// As Utf8ToWide; throws std::runtime_error
// "Failed to convert UTF-8 string to wide string." when nothing comes out.
std::wstring Utf8ToWideOrThrow(std::string_view text);

// Surrogates and values above U+10FFFF become U+FFFD. Never throws.
std::string WideToUtf8(std::wstring_view text);

// As WideToUtf8; throws std::runtime_error
// "Failed to convert wide string to UTF-8." when nothing comes out.
std::string WideToUtf8OrThrow(std::wstring_view text);

// Lexicographic order of the UTF-16 code units of two texts (the order of
// sorted lists the service and the desktop's other clients show).
bool Utf16Less(const std::wstring& a, const std::wstring& b);

}  // namespace velmora::app
