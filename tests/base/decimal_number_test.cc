#include "base/decimal_number.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_locale.h"

namespace velmora::app {
namespace {

using velmora::testing::kDecimalCommaLocale;
using velmora::testing::ScopedLocale;

TEST(DecimalNumber, ReadsTheSameUnderEveryLocale) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"9.90", 9.9},
      {" \t\n9.90 元", 9.9},
      {"+9.90", 9.9},
      {"-5.00", -5},
      {".5", 0.5},
      {"1e3", 1000},
      {"9,90", 9},  // the comma ends the number, as in the C locale
      {"12abc", 12},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"nan", std::nullopt},
      {"-inf", std::nullopt},
      {"Infinity", std::nullopt},
      {"1e400", std::nullopt},
      {"\xC2\xA0" "7", std::nullopt},  // a no-break space is no C-locale blank
  };
  for (const char* locale : {"C", kDecimalCommaLocale}) {
    ScopedLocale scoped(locale);
    ASSERT_TRUE(scoped.ok()) << locale << " is not installed; scripts/install-deps generates it";
    if (std::string(locale) != "C") {
      // The fault this reader replaces: the C library follows the locale.
      ASSERT_EQ(std::stod("9.90"), 9.0) << locale << " should read a decimal comma";
    }
    for (const Case& c : cases) {
      EXPECT_EQ(ParseLeadingDecimal(c.text), c.value) << locale << ": " << c.text;
    }
  }
}

}  // namespace
}  // namespace velmora::app
