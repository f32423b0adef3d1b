#pragma once
// The payment QR picture arrives inside the order as Base64 text, possibly a
// data URL, possibly broken over lines; these are its bytes.

#include <string>

namespace velmora::app {

// Everything up to the first "," is dropped (a data URL's header); then the
// standard Base64 alphabet is decoded, skipping any other character and
// stopping at the first "="; leftover bits are dropped. Garbage gives few or
// no bytes, never an error.
std::string DecodeLenientBase64(const std::wstring& text);

}  // namespace velmora::app
