#include "app/shell/pages/qr_image_text.h"

#include <cstdint>

namespace velmora::app {
namespace {

int Base64Value(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return c - L'A';
  if (c >= L'a' && c <= L'z') return c - L'a' + 26;
  if (c >= L'0' && c <= L'9') return c - L'0' + 52;
  if (c == L'+') return 62;
  if (c == L'/') return 63;
  return -1;
}

}  // namespace

std::string DecodeLenientBase64(const std::wstring& text) {
  const std::size_t comma = text.find(L',');
  const std::size_t start = comma == std::wstring::npos ? 0 : comma + 1;
  std::string bytes;
  bytes.reserve((text.size() - start) * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == L'=') break;
    const int value = Base64Value(text[i]);
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace velmora::app
