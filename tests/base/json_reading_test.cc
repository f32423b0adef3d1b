/*
 * Checks the conversion of JSON numbers to 64-bit and 32-bit integers, and the lookup of an
 * integer member with a fallback. The table runs each text through both widths, with values on and
 * just beyond the limits. A value that does not fit must throw the JSON library's own type error,
 * so callers have one exception type to handle.
 */
#include "base/json_reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace velmora::app {
namespace {

using nlohmann::json;

// Every JSON number either fits the field (a fraction cut toward zero) or is
// the library's type error; none is cast blindly.
TEST(JsonReading, IntegersFitOrAreTypeErrors) {
  struct Case {
    // Kept as JSON text so that the parser picks the stored form: 42 becomes an integer, while
    // -12.9 and 1e30 become floating-point values.
    const char* value;
    // An empty optional means that the conversion must throw.
    std::optional<std::int64_t> as64;
    std::optional<std::int32_t> as32;
  };
  const Case cases[] = {
      {"42", 42, 42},
      {"-12.9", -12, -12},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"-9.223372036854775808e18", INT64_MIN, std::nullopt},
      {"9.223372036854775808e18", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"1e30", std::nullopt, std::nullopt},
      {"-1e300", std::nullopt, std::nullopt},
      {"2147483647.9", 2147483647, 2147483647},
      {"2147483648", 2147483648, std::nullopt},
      {"-2147483648", -2147483648LL, INT32_MIN},
      {"-2147483649", -2147483649LL, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"\"5\"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The value 9.223372036854775808e18 is exactly 2^63, one above INT64_MAX, so the upper bound
    // for doubles must exclude it, while -2^63 is still accepted.
    const json value = json::parse(c.value);
    if (c.as64) {
      EXPECT_EQ(JsonToInt64(value), *c.as64) << c.value;
    } else {
      EXPECT_THROW(JsonToInt64(value), json::type_error) << c.value;
    }
    if (c.as32) {
      EXPECT_EQ(JsonToInt32(value), *c.as32) << c.value;
    } else {
      EXPECT_THROW(JsonToInt32(value), json::type_error) << c.value;
    }
  }
  // The fallback is for a missing member; a member that is present but does not fit throws, as the
  // next call shows.
  EXPECT_EQ(MemberInt64(json::object(), "id", 7), 7);
  try {
    MemberInt64(json::parse(R"({"id":1e30})"), "id");
    // Reached only when nothing was thrown, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const json::type_error& error) {
    EXPECT_STREQ(error.what(),
                 "[json.exception.type_error.302] type must be a number that fits a 64-bit integer, but is the "
                 "number 1e+30");
  }
}

}  // namespace
}  // namespace velmora::app
