/*
 * Checks the conversion between UTF-8 and wide strings in both directions. Malformed input does
 * not fail: it turns into U+FFFD replacement characters, and the tables fix how many. The
 * expectations rely on a wchar_t that holds a whole code point.
 */
#include "base/text_conversion.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora::app {
namespace {

struct Utf8Case {
  const char* name;
  // A std::string rather than a C string, so that an embedded NUL counts as content.
  std::string input;
  std::wstring expected;
};

TEST(TextConversion, Utf8ToWideTable) {
  const Utf8Case cases[] = {
      {"empty", "", L""},
      {"three chinese characters", "\xE4\xBA\x91\xE6\x89\x8B\xE6\x9C\xBA", L"云手机"},
      {"embedded nul kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"four byte", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {"lone continuation", "a\x80z", L"a\uFFFDz"},
      {"truncated sequence at end", "a\xE4\xBA", L"a\uFFFD"},
      {"truncated then ascii", "\xE4\xBA" "b", L"\uFFFD" L"b"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead byte", "\xFF", L"\uFFFD"},
  };
  for (const auto& c : cases) {
    // A sequence cut short gives one replacement, as E4 BA does, while bytes that can never start
    // a valid sequence give one each: C0 AF yields two.
    EXPECT_EQ(Utf8ToWide(c.input), c.expected) << c.name;
    if (!c.input.empty()) {
      // The throwing variant must give the same text, so malformed bytes alone do not make it
      // throw.
      EXPECT_EQ(Utf8ToWideOrThrow(c.input), c.expected) << c.name;
    }
  }
}

TEST(TextConversion, RoundTripAndInvalidWide) {
  const std::wstring text = L"VYK云手机 [dev] \U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  EXPECT_EQ(WideToUtf8OrThrow(text), WideToUtf8(text));
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(WideToUtf8OrThrow(L""), "");
  // A lone surrogate is not a character that UTF-8 can encode, so it becomes EF BF BD, the
  // encoding of U+FFFD.
  const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(WideToUtf8(surrogate), "\xEF\xBF\xBD");
  // One past U+10FFFF, the last code point.
  const std::wstring too_large(1, static_cast<wchar_t>(0x110000));
  EXPECT_EQ(WideToUtf8(too_large), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora::app
