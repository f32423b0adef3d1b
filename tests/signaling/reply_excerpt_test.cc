#include "signaling/reply_excerpt.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ReplyExcerpt, OneShortLineWithoutSecrets) {
  struct Case {
    std::string body;
    std::string excerpt;
  };
  const Case cases[] = {
      {R"({"message":"busy"})", R"({"message":"busy"})"},
      {"  line one\r\n\tline two\n\n", "line one line two"},
      {R"({"token_h265":"t-1","token" : "short","edge_url":"https://edge-01.example.test:8443/x"})",
       R"({"token_h265":"***","token" : "***","edge_url":"https://edge-01.example.test:8443/x"})"},
      {"denied for Authorization: Bearer abc.def rest", "denied for Authorization: *** rest"},
      {"header bearer xyz, then", "header bearer ***, then"},
      {"?user_token=u-1&password=p w&x=1", "?user_token=***&password=*** w&x=1"},
      {R"({"credential":"c1","secret_key":'s2'})", R"({"credential":"***","secret_key":'***'})"},
      // Generated keys go even without a name in front of them.
      {"session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.Q7Z2b1nN0x expired",
       "session *** expired"},
      {"id 0123456789abcdef0123456789abcdef missing", "id *** missing"},
      {"all-lower-case-words-make-no-token-at-all", "all-lower-case-words-make-no-token-at-all"},
      {std::string(200, 'x'), std::string(160, 'x') + "..."},
      // A cut never splits a character.
      {std::string(159, 'a') + "\xE5\xBF\x99" + "b", std::string(159, 'a') + "..."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyExcerpt(c.body), c.excerpt) << c.body;
}

}  // namespace
}  // namespace velmora
