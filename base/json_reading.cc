#include "base/json_reading.h"

#include <cmath>
#include <limits>

namespace velmora::app {
namespace {

using nlohmann::json;

// The library's own syntax-error type cannot be made with a message of our
// choosing; this one keeps the library's base class and its message format.
class JsonSyntaxError : public json::exception {
 public:
  JsonSyntaxError(int id, const std::string& message) : json::exception(id, message.c_str()) {}
};

[[noreturn]] void ThrowNotAnInteger(const json& value, const char* width) {
  std::string found = value.type_name();
  if (value.is_number()) found = "the number " + value.dump();
  throw json::type_error::create(
      302, "type must be a number that fits a " + std::string(width) + " integer, but is " + found, &value);
}

template <typename Int>
Int JsonToInteger(const json& value, const char* width) {
  constexpr auto kMin = std::numeric_limits<Int>::min();
  constexpr auto kMax = std::numeric_limits<Int>::max();
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto number = value.get<std::int64_t>();
    if (number >= kMin && number <= kMax) return static_cast<Int>(number);
  } else if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(kMax)) return static_cast<Int>(number);
  } else if (value.is_number_float()) {
    // Both bounds are exact in a double: -2^63 and 2^63 (or the 32-bit ones).
    const double number = std::trunc(value.get<double>());
    const double lower = static_cast<double>(kMin);
    const double upper_exclusive = -lower;
    if (number >= lower && number < upper_exclusive) return static_cast<Int>(number);
  }
  ThrowNotAnInteger(value, width);
}

}  // namespace

std::string JsonErrorWithoutQuote(std::string_view message) {
  std::string text(message);
  const std::size_t quote = text.find("; last read:");
  if (quote == std::string::npos) return text;
  // What follows the quote ("; expected ...") names a token type, not text;
  // the quote itself may hold a quote character, so everything after the
  // marker goes.
  text.erase(quote);
  return text;
}

json ParseJsonDocument(std::string_view text) {
  try {
    return json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::parse_error& error) {
    throw JsonSyntaxError(error.id, JsonErrorWithoutQuote(error.what()));
  }
}

std::int64_t JsonToInt64(const json& value) { return JsonToInteger<std::int64_t>(value, "64-bit"); }

std::int32_t JsonToInt32(const json& value) { return JsonToInteger<std::int32_t>(value, "32-bit"); }

std::int64_t MemberInt64(const json& object, const char* key, std::int64_t fallback) {
  const auto found = object.find(key);
  return found == object.end() ? fallback : JsonToInt64(*found);
}

std::int32_t MemberInt32(const json& object, const char* key, std::int32_t fallback) {
  const auto found = object.find(key);
  return found == object.end() ? fallback : JsonToInt32(*found);
}

}  // namespace velmora::app
