/*
 * Checks the clean-up of user-entered settings: the API base address and the transport mode. Both
 * are table tests of input against exact output, and the labels shown for a mode are checked as
 * well.
 */
#include "base/normalization.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(Normalization, ApiBaseUrlTable) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"  api.example.test/ ", "https://api.example.test"},
      {"http://api.example.test//", "http://api.example.test"},
      {" \t\n", ""},
      {"", ""},
      {"ftp://files.example.test", "ftp://files.example.test"},
      {"//", "https:"},
      {"host/path?next=a://b", "host/path?next=a://b"},
      {"Host.Example/API/", "https://Host.Example/API"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeApiBaseUrl(c.input), c.expected) << c.input;
}

TEST(Normalization, TransportModeTable) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"Force-TURN\t", "turn"}, {" RELAY ", "turn"},  {"force_turn", "turn"},
      {"turn", "turn"},         {"relayed", "direct"}, {"", "direct"},
      {"direct", "direct"},     {"tu rn", "direct"},
  };
  // Case, outer blanks and the choice of "-" or "_" do not matter; unknown words fall back to
  // "direct".
  for (const auto& c : cases) EXPECT_EQ(NormalizeTransportMode(c.input), c.expected) << c.input;
  EXPECT_TRUE(IsTurnTransportMode("relay"));
  EXPECT_EQ(TransportModeStatusText("relay"), L"当前：强制开启优化");
  EXPECT_EQ(TransportModeLabel("x"), L"不开启优化");
  // Only ASCII letters are lowered, so the two bytes of a non-ASCII capital stay as they are.
  EXPECT_EQ(TrimAndLowercase(" AbC\xC3\x84 "), "abc\xC3\x84");
}

}  // namespace
}  // namespace velmora::app
