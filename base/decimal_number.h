#pragma once
// Decimal numbers written as text by the service (an amount such as "9.90").
// Read the same under every process locale: the toolkit sets the locale from
// the user's environment, and a decimal-comma locale must not turn 9.90 into 9.

#include <optional>
#include <string_view>

namespace velmora::app {

// The decimal number at the start of `text` (C-locale white space before it
// skipped, an optional sign, anything after it ignored), as the C locale's
// strtod reads it. Nothing when no number starts there, when it lies outside
// the range of a double, or when it is not finite ("inf", "nan").
std::optional<double> ParseLeadingDecimal(std::string_view text);

}  // namespace velmora::app
