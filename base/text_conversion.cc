#include "base/text_conversion.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace velmora::app {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one code point at text[pos]; advances pos past the code point, or
// past the maximal ill-formed subpart (at least one byte) and yields U+FFFD.
char32_t DecodeOne(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t value = 0;
  unsigned char low = 0x80;   // bounds of the second byte (Unicode table 3-7)
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return kReplacement;
  }
  size_t next = pos + 1;
  for (int i = 1; i < length; ++i, ++next) {
    if (next >= text.size()) {
      pos = next;
      return kReplacement;
    }
    const auto byte = static_cast<unsigned char>(text[next]);
    const bool in_range = i == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
    if (!in_range) {
      pos = next;
      return kReplacement;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  pos = next;
  return value;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) out.push_back(static_cast<wchar_t>(DecodeOne(text, pos)));
  return out;
}

std::wstring Utf8ToWideOrThrow(std::string_view text) {
  if (text.empty()) return {};
  std::wstring out = Utf8ToWide(text);
  if (out.empty()) throw std::runtime_error("Failed to convert UTF-8 string to wide string.");
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t ch : text) AppendUtf8(out, static_cast<char32_t>(ch));
  return out;
}

std::string WideToUtf8OrThrow(std::wstring_view text) {
  if (text.empty()) return {};
  std::string out = WideToUtf8(text);
  if (out.empty()) throw std::runtime_error("Failed to convert wide string to UTF-8.");
  return out;
}

namespace {

// A code point's first UTF-16 unit decides the order against a different
// code point: supplementary characters start with a high surrogate, which
// sorts below U+E000..U+FFFF.
std::uint32_t LeadingUtf16Unit(wchar_t c) {
  const auto code = static_cast<std::uint32_t>(c);
  return code < 0x10000 ? code : 0xD800 + ((code - 0x10000) >> 10);
}

}  // namespace

bool Utf16Less(const std::wstring& a, const std::wstring& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const std::uint32_t ua = LeadingUtf16Unit(a[i]);
    const std::uint32_t ub = LeadingUtf16Unit(b[i]);
    if (ua != ub) return ua < ub;
    // Two supplementary characters with the same high surrogate: the low
    // surrogates follow the code points' order.
    return a[i] < b[i];
  }
  return a.size() < b.size();
}

}  // namespace velmora::app
