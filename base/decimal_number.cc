#include "base/decimal_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/normalization.h"

namespace velmora::app {

std::optional<double> ParseLeadingDecimal(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && IsAsciiWhitespace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // from_chars takes no sign of its own but a minus; after ours, none may follow.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) return std::nullopt;
  double value = 0;
  const char* begin = text.data() + pos;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end == begin || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace velmora::app
