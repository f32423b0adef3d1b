#include "app/rtc_support/ice_servers.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(IceServersTest, ShapesOfTheReply) {
  const struct {
    const char* reply;
    size_t count;
  } empty_cases[] = {
      {R"([])", 0},
      {R"("x")", 0},
      {R"({})", 0},
      {R"({"iceServers":null})", 0},
      {R"({"iceServers":{"urls":"stun:a"}})", 0},
      {R"({"iceServers":[1,"stun:a",null]})", 0},
      {R"({"iceServers":[{"urls":[]}]})", 0},
      {R"({"iceServers":[{"urls":[1,2]}]})", 0},
      {R"({"iceServers":[{"username":"u"}]})", 0},
      {R"({"iceServers":[{"urls":{"a":"stun:a"}}]})", 0},
  };
  for (const auto& c : empty_cases) {
    EXPECT_EQ(ParseIceServers(nlohmann::json::parse(c.reply)).size(), c.count) << c.reply;
  }
}

TEST(IceServersTest, EntriesKeepOrderAndStringUrlsOnly) {
  const auto servers = ParseIceServers(nlohmann::json::parse(R"({"iceServers":[
      {"urls":"stun:127.0.0.1:3478"},
      {"urls":[]},
      {"urls":["turn:127.0.0.1:3478?transport=udp", 5, "turns:127.0.0.1:5349"],
       "username":"user","credential":"secret"},
      "junk",
      {"urls":["stun:[::1]:3478"],"username":7}
  ]})"));
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0].urls, std::vector<std::string>{"stun:127.0.0.1:3478"});
  EXPECT_EQ(servers[0].username, "");
  EXPECT_EQ(servers[0].credential, "");
  EXPECT_EQ(servers[1].urls,
            (std::vector<std::string>{"turn:127.0.0.1:3478?transport=udp", "turns:127.0.0.1:5349"}));
  EXPECT_EQ(servers[1].username, "user");
  EXPECT_EQ(servers[1].credential, "secret");
  EXPECT_EQ(servers[2].urls, std::vector<std::string>{"stun:[::1]:3478"});
  EXPECT_EQ(servers[2].username, "");
}

}  // namespace
}  // namespace velmora::app
